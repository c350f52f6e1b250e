#pragma once
// Shared libraries loaded while the program runs, for what it needs only on
// some paths: a library that is not mapped at start costs the start nothing.
// An owned handle, typed look-up of its functions, and errors that carry the
// system loader's own text (which names the library).

#include <bit>
#include <string>

#include "base/error.hpp"

namespace tarnix::platform {

class SharedLibrary {
 public:
  // Loads the library `name`: a file name (a versioned soname such as
  // "libz.so.1") is searched for as the system loader searches, a name with
  // a slash is taken as a path. Every symbol is bound at once, so a missing
  // one fails here and not in a later call, and none is made visible to
  // other libraries.
  static Result<SharedLibrary> open(const std::string& name);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  // Unloads the library: nothing looked up in it may be used afterwards.
  ~SharedLibrary();

  // The function (or object) `name` of type T in the library or in the
  // libraries it needs.
  template <class T>
  Result<T*> symbol(const char* name) const {
    void* address = TRY(address_of(name));
    return std::bit_cast<T*>(address);
  }

  // Looks up `name` as the type of `target` and stores it there.
  template <class T>
  Result<void> bind(T*& target, const char* name) const {
    target = TRY(symbol<T>(name));
    return {};
  }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  Result<void*> address_of(const char* name) const;

  void* handle_ = nullptr;
};

// A table of a library's functions names each once, in a list macro of
// X(member, function) entries:
//
//   #define ZLIB_FUNCTIONS(X) X(version, zlibVersion) X(crc, crc32)
//   struct Zlib {
//     SharedLibrary library;
//     ZLIB_FUNCTIONS(TARNIX_LIBRARY_FUNCTION)
//     Result<void> bind() { ZLIB_FUNCTIONS(TARNIX_BIND_LIBRARY_FUNCTION) return {}; }
//   };
//
// so that no member can be left unbound. The first declares the member, of
// the function's own type; the second binds it from `library`.
//
// On Windows the libraries are linked into the one program file (no DLL
// lies beside it): open() gives the program itself and binding takes each
// function directly.
#define TARNIX_LIBRARY_FUNCTION(member, function) decltype(&function) member = nullptr;
#ifdef _WIN32
#define TARNIX_BIND_LIBRARY_FUNCTION(member, function) member = &function;
#else
#define TARNIX_BIND_LIBRARY_FUNCTION(member, function) TRY(library.bind(member, #function));
#endif

// Tests only: from now on, open(name) loads `replacement` instead, so a test
// can see what a missing or unsuitable library does.
void redirect_library_for_testing(const std::string& name, const std::string& replacement);

}  // namespace tarnix::platform
