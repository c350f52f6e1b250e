/*
 * Opens a library by name and looks up addresses in it, with the running program's own module
 * standing in for a name that has no redirect. Redirects sit in one map shared by the whole
 * process under a mutex, and open reads it once, so a redirect has to be set before the open it is
 * meant to change. The object owns the module it loaded until it is moved from, assigned over or
 * destroyed.
 */
#include "platform/shared_library.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/windows/win_support.hpp"

namespace tarnix::platform {
namespace {

std::mutex redirect_mutex;
std::map<std::string, std::string, std::less<>> redirects;

// The redirect of `name`, if a test set one.
std::optional<std::string> redirected(const std::string& name) {
  std::lock_guard lock(redirect_mutex);
  auto it = redirects.find(name);
  if (it == redirects.end()) return std::nullopt;
  return it->second;
}

}  // namespace

Result<SharedLibrary> SharedLibrary::open(const std::string& name) {
  const auto file = redirected(name);
  if (!file) {
    // Linked into the program: the program's own module stands for it.
    return SharedLibrary(::GetModuleHandleW(nullptr));
  }
  HMODULE handle = ::LoadLibraryExW(win::wide(*file).c_str(), nullptr, 0);
  if (handle == nullptr) return fail(*file + ": " + win::error_text(::GetLastError()));
  return SharedLibrary(handle);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    // GetModuleHandleW adds no reference to the program's module, so that handle is not released
    // here; a handle from LoadLibraryExW holds a reference that is.
    if (handle_ != nullptr && handle_ != ::GetModuleHandleW(nullptr)) {
      ::FreeLibrary(static_cast<HMODULE>(handle_));
    }
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr && handle_ != ::GetModuleHandleW(nullptr)) {
    ::FreeLibrary(static_cast<HMODULE>(handle_));
  }
}

Result<void*> SharedLibrary::address_of(const char* name) const {
  // A moved-from object holds null and ends here.
  if (handle_ == nullptr) return fail(std::string(name) + ": no library is loaded");
  FARPROC address = ::GetProcAddress(static_cast<HMODULE>(handle_), name);
  if (address == nullptr) return fail(std::string(name) + " is not defined");
  return reinterpret_cast<void*>(address);
}

void redirect_library_for_testing(const std::string& name, const std::string& replacement) {
  std::lock_guard lock(redirect_mutex);
  redirects.insert_or_assign(name, replacement);
}

}  // namespace tarnix::platform
