#include "platform/shared_library.hpp"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <utility>

namespace tarnix::platform {
namespace {

std::mutex redirect_mutex;
std::map<std::string, std::string, std::less<>> redirects;

std::string redirected(const std::string& name) {
  std::lock_guard lock(redirect_mutex);
  auto it = redirects.find(name);
  return it == redirects.end() ? name : it->second;
}

// The loader's description of its last failure on this thread.
std::string loader_error(std::string_view fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

Result<SharedLibrary> SharedLibrary::open(const std::string& name) {
  const std::string file = redirected(name);
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return fail(loader_error(file + ": cannot be loaded"));
  return SharedLibrary(handle);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

Result<void*> SharedLibrary::address_of(const char* name) const {
  // A moved-from handle is null, which the loader would take as "search
  // every library of the process".
  if (handle_ == nullptr) return fail(std::string(name) + ": no library is loaded");
  ::dlerror();  // so that the text below is this look-up's
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) return fail(loader_error(std::string(name) + " is not defined"));
  return address;
}

void redirect_library_for_testing(const std::string& name, const std::string& replacement) {
  std::lock_guard lock(redirect_mutex);
  redirects.insert_or_assign(name, replacement);
}

}  // namespace tarnix::platform
