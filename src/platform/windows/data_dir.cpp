#include "platform/data_dir.hpp"

#include <shlobj.h>

#include <vector>

#include "platform/environment.hpp"
#include "platform/system_rules.hpp"
#include "platform/windows/win_support.hpp"

namespace tarnix::platform {
namespace {

constexpr const char* kAppId = "io.osprel.desktop";

// The roaming application-data folder: APPDATA when it holds an absolute
// path, else the system's known folder.
Result<std::filesystem::path> roaming_app_data() {
  if (auto value = environment_variable("APPDATA"); value && !value->empty()) {
    std::filesystem::path p(win::wide(*value));
    if (p.is_absolute()) return p;
  }
  wchar_t* found = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &found);
  if (FAILED(hr)) {
    if (found != nullptr) ::CoTaskMemFree(found);
    return fail(win::error(static_cast<DWORD>(HRESULT_CODE(hr))));
  }
  std::filesystem::path p(found);
  ::CoTaskMemFree(found);
  return p;
}

}  // namespace

Result<std::filesystem::path> data_dir_path() {
  return TRY(roaming_app_data()) / text_path(kAppId);
}

Result<std::filesystem::path> user_runtime_dir() {
  // The person's own temporary folder (from TMP, TEMP or the profile).
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  const DWORD n = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (n == 0) return fail(win::last_error());
  if (n >= buffer.size()) return fail(win::error(ERROR_BUFFER_OVERFLOW));
  std::filesystem::path dir(std::wstring(buffer.data(), n));
  // The folder itself, not its name with the separator after it.
  if (!dir.has_filename()) dir = dir.parent_path();
  return dir;
}

Result<std::filesystem::path> own_executable() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail(win::last_error());
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tarnix::platform
