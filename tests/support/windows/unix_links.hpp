#pragma once
// Under Wine: Unix symbolic links to folders, made and removed with the
// system's own `ln` and `rm`. Wine shows such a link as a reparse point, the
// nearest it comes to a junction (it makes none itself).

#include <windows.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/system_rules.hpp"

namespace tarnix::testing {

namespace wine {

namespace fs = std::filesystem;

using UnixName = char*(CDECL*)(LPCWSTR);

inline UnixName unix_name_function() {
  // Through void(*)(), the one function type any other converts from.
  return reinterpret_cast<UnixName>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
}

// The Unix path of an existing Windows one.
inline std::string unix_path(const fs::path& path) {
  char* name = unix_name_function()(path.c_str());
  std::string out = name != nullptr ? name : "";
  ::HeapFree(::GetProcessHeap(), 0, name);
  return out;
}

// Starts a Unix program. Wine neither waits for it nor passes on its exit
// code, so callers wait for what it does.
inline void start_unix(const std::wstring& program, const std::wstring& arguments) {
  std::wstring line = program + L" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, &info)) {
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
  }
}

// The attributes of `path` once `done` holds for them, or when 10 seconds
// have passed.
inline DWORD attributes_once(const fs::path& path, auto done) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  for (int i = 0; i < 1000 && !done(attributes); ++i) {
    ::Sleep(10);
    attributes = ::GetFileAttributesW(path.c_str());
  }
  return attributes;
}

}  // namespace wine

// Whether the test runs under Wine (which has the Unix side these need).
inline bool under_wine() {
  return wine::unix_name_function() != nullptr;
}

// The links made, removed again when it goes (Windows calls can remove
// neither them nor the folders holding them).
class UnixLinks {
 public:
  UnixLinks() = default;
  UnixLinks(const UnixLinks&) = delete;
  UnixLinks& operator=(const UnixLinks&) = delete;
  ~UnixLinks() {
    for (const auto& [link, unix_name] : made_) {
      wine::start_unix(L"Z:\\bin\\rm", platform::text_path(unix_name).wstring());
      wine::attributes_once(link, [](DWORD a) { return a == INVALID_FILE_ATTRIBUTES; });
    }
  }
  // Whether `link` now is a reparse point leading to the folder `target`.
  bool make(const std::filesystem::path& link, const std::filesystem::path& target) {
    const std::string at =
        wine::unix_path(link.parent_path()) + "/" + platform::path_text(link.filename());
    wine::start_unix(L"Z:\\bin\\ln",
                     L"-s " + platform::text_path(wine::unix_path(target) + " " + at).wstring());
    made_.emplace_back(link, at);
    const DWORD attributes =
        wine::attributes_once(link, [](DWORD a) { return a != INVALID_FILE_ATTRIBUTES; });
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }

 private:
  std::vector<std::pair<std::filesystem::path, std::string>> made_;
};

}  // namespace tarnix::testing
