#include "platform/environment.hpp"

#include <stdlib.h>

#include <vector>

#include "platform/windows/win_support.hpp"
// After windows.h:
#include <shellapi.h>

namespace tarnix::platform {

namespace {
bool valid_name(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}
}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide_args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide_args == nullptr || count != argc) {
    if (wide_args != nullptr) ::LocalFree(wide_args);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(win::narrow(wide_args[i]));
  ::LocalFree(wide_args);
  return out;
}

std::optional<std::string> environment_variable(std::string_view name) {
  if (!valid_name(name)) return std::nullopt;
  const std::wstring wname = win::wide(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    ::SetLastError(0);
    const DWORD n =
        ::GetEnvironmentVariableW(wname.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < buffer.size()) return win::narrow(std::wstring_view(buffer.data(), n));
    // Too small (another thread may have made the value longer meanwhile):
    // `n` is the size the value needs now.
    buffer.resize(n);
  }
}

void set_environment_variable(std::string_view name, std::string_view value) {
  if (!valid_name(name)) return;
  const std::wstring wname = win::wide(name);
  const std::wstring wvalue = win::wide(value);
  ::SetEnvironmentVariableW(wname.c_str(), wvalue.c_str());
  // The C run time keeps its own copy, which getenv reads; an empty value
  // there would remove the variable.
  if (!wvalue.empty()) ::_wputenv_s(wname.c_str(), wvalue.c_str());
}

void remove_environment_variable(std::string_view name) {
  if (!valid_name(name)) return;
  const std::wstring wname = win::wide(name);
  ::SetEnvironmentVariableW(wname.c_str(), nullptr);
  // The C run time keeps its own copy, which getenv reads.
  ::_wputenv_s(wname.c_str(), L"");
}

// The C run time has set up the environment before any code of the program
// runs, so there is nothing to adopt.
void adopt_environment(char** /*envp*/) {}

}  // namespace tarnix::platform
