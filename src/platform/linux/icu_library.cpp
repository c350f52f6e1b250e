#include <errno.h>
#include <unistd.h>

#include <string>

#include <unicode/uvernum.h>

#include "platform/unicode.hpp"

namespace tarnix::platform {
namespace {

// ICU's functions carry its major version in their names (u_strToLower is a
// macro for u_strToLower_72), so the names are looked up as the headers
// spell them once expanded.
#define TARNIX_ICU_NAME(function) TARNIX_ICU_QUOTE(function)
#define TARNIX_ICU_QUOTE(function) #function
#define TARNIX_BIND_ICU_FUNCTION(member, function) \
  TRY(library.bind(table.member, TARNIX_ICU_NAME(function)));

struct Loaded {
  SharedLibrary library;
  IcuFunctions table;
};

Result<void> bind(Loaded& loaded) {
  const SharedLibrary& library = loaded.library;
  IcuFunctions& table = loaded.table;
  TARNIX_ICU_FUNCTIONS(TARNIX_BIND_ICU_FUNCTION)
  return {};
}

// As the system loader ends a program whose library is missing at its start.
[[noreturn]] void end_program(const std::string& what) {
  const std::string text = std::string(program_invocation_name) +
                           ": error while loading shared libraries: " + what + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
  ::_exit(127);
}

Loaded load() {
  auto library = SharedLibrary::open("libicuuc.so." U_ICU_VERSION_SHORT);
  if (!library) end_program(library.error().message);
  Loaded loaded{.library = std::move(*library), .table = {}};
  if (auto bound = bind(loaded); !bound) end_program(bound.error().message);
  return loaded;
}

}  // namespace

const IcuFunctions& icu() {
  // Never unloaded: ICU's caches, and what the program opened through it
  // (the host converter), stay in use until the process ends.
  static const Loaded* const loaded = new Loaded(load());
  return loaded->table;
}

}  // namespace tarnix::platform
