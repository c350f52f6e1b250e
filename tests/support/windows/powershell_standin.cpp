// Stands in for powershell.exe in the Windows tests (there is none under
// Wine). It checks that its command line is exactly the one the command
// builder gives, then runs the command line inside the script, which is
// written in a small language of its own, statements joined by "; ":
//   echo TEXT    TEXT and a line feed on standard output
//   err TEXT     the same on standard error
//   cat          standard input copied to standard output to its end
//   env NAME     the variable's value and a line feed
//   cwd          the working folder and a line feed
//   tree FILE    starts this program again (sleeping), writes its process
//                id to FILE, then sleeps
//   sleep        sleeps ten minutes
//   exit N       ends with code N
// An unexpected command line ends with code 99 and says why.

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "exec/command_builder.hpp"
#include "platform/command_line.hpp"

namespace {

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

void put(DWORD which, std::string_view text) {
  DWORD put = 0;
  ::WriteFile(::GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &put, nullptr);
}

int refuse(std::string_view why) {
  put(STD_ERROR_HANDLE, "stand-in powershell: " + std::string(why) + "\n");
  return 99;
}

// Starts this program again with a script that sleeps; its process id.
DWORD start_sleeper() {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const auto d = tarnix::exec::powershell_command("", "sleep");
  std::vector<std::string> argv{narrow(self)};
  argv.insert(argv.end(), d.args.begin(), d.args.end());
  std::wstring line = wide(tarnix::platform::build_command_line(argv));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &info)) {
    return 0;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return info.dwProcessId;
}

int run(std::string_view statement) {
  auto word_end = statement.find(' ');
  const std::string_view word = statement.substr(0, word_end);
  const std::string rest =
      word_end == std::string_view::npos ? "" : std::string(statement.substr(word_end + 1));
  if (word == "echo") {
    put(STD_OUTPUT_HANDLE, rest + "\n");
  } else if (word == "err") {
    put(STD_ERROR_HANDLE, rest + "\n");
  } else if (word == "cat") {
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
           got > 0) {
      put(STD_OUTPUT_HANDLE, std::string_view(buffer, got));
    }
  } else if (word == "env") {
    wchar_t value[32768];
    const DWORD n = ::GetEnvironmentVariableW(wide(rest).c_str(), value, 32768);
    put(STD_OUTPUT_HANDLE, narrow(std::wstring_view(value, n)) + "\n");
  } else if (word == "cwd") {
    wchar_t folder[MAX_PATH];
    const DWORD n = ::GetCurrentDirectoryW(MAX_PATH, folder);
    put(STD_OUTPUT_HANDLE, narrow(std::wstring_view(folder, n)) + "\n");
  } else if (word == "tree") {
    const DWORD pid = start_sleeper();
    if (pid == 0) return refuse("could not start the sleeper");
    std::ofstream(std::filesystem::path(wide(rest))) << pid;
    ::Sleep(600000);
  } else if (word == "sleep") {
    ::Sleep(600000);
  } else if (word == "exit") {
    return std::stoi(rest);
  } else {
    return refuse("unknown statement: " + std::string(statement));
  }
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::vector<std::string> argv;
  for (int i = 0; i < argc; ++i) argv.push_back(narrow(wargv[i]));
  if (argv.size() != 6) return refuse("expected 5 arguments");

  const std::string script = argv[5];
  const std::string empty = tarnix::exec::powershell_script("");
  const std::string prefix = empty.substr(0, empty.find('\n'));
  const std::string suffix = empty.substr(empty.find('\n'));
  if (!script.starts_with(prefix) || !script.ends_with(suffix) ||
      script.size() < prefix.size() + suffix.size()) {
    return refuse("the script is not the builder's: " + script);
  }
  const std::string command =
      script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
  // The whole command line, quoted as the builder's starter quotes it.
  std::vector<std::string> expected{argv[0]};
  const auto d = tarnix::exec::powershell_command("", command);
  expected.insert(expected.end(), d.args.begin(), d.args.end());
  const std::string given = narrow(::GetCommandLineW());
  if (given != tarnix::platform::build_command_line(expected)) {
    return refuse("unexpected command line: " + given);
  }

  std::string_view rest(command);
  for (;;) {
    const auto end = rest.find("; ");
    const int code = run(rest.substr(0, end));
    if (code != 0 || end == std::string_view::npos) return code;
    rest.remove_prefix(end + 2);
  }
}
