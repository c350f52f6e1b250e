// Stands in for taskkill.exe in the Windows tests: accepts only
// "/PID n /T /F", appends its arguments as one line to the file that
// TARNIX_TEST_TASKKILL_LOG names (when set), then ends process n and every
// process below it, the youngest first. Exit code 0, or 1 for other
// arguments.

#include <windows.h>
// After windows.h:
#include <shellapi.h>
#include <tlhelp32.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// `root` and the processes below it, parents before their children.
std::vector<DWORD> tree_of(DWORD root) {
  std::vector<std::pair<DWORD, DWORD>> processes;  // id, parent
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
      processes.emplace_back(entry.th32ProcessID, entry.th32ParentProcessID);
    }
    ::CloseHandle(snapshot);
  }
  std::vector<DWORD> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [id, parent] : processes) {
      if (parent == tree[i] && id != tree[i]) tree.push_back(id);
    }
  }
  return tree;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argc != 5 || std::wstring(argv[1]) != L"/PID" || std::wstring(argv[3]) != L"/T" ||
      std::wstring(argv[4]) != L"/F") {
    return 1;
  }
  const DWORD pid = static_cast<DWORD>(std::stoul(argv[2]));
  if (const wchar_t* log = ::_wgetenv(L"TARNIX_TEST_TASKKILL_LOG")) {
    std::wofstream(std::filesystem::path(log), std::ios::app)
        << argv[1] << L' ' << argv[2] << L' ' << argv[3] << L' ' << argv[4] << L'\n';
  }
  const std::vector<DWORD> tree = tree_of(pid);
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    if (HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, *it)) {
      ::TerminateProcess(process, 1);
      ::WaitForSingleObject(process, 5000);
      ::CloseHandle(process);
    }
  }
  return 0;
}
