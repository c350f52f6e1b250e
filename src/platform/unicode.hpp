#pragma once
// Unicode services taken from ICU: lower-casing text, and the functions the
// URL parser's host conversion (UTS #46) calls. ICU is loaded at first use,
// since the program's start and most commands never need it; the table of
// its functions is the platform's to fill (on Linux from the shared library,
// by a build that links ICU statically from the linked functions).

#include <string>
#include <string_view>

#include <unicode/uidna.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include "platform/shared_library.hpp"

namespace tarnix::platform {

// ICU's C functions in use, X(member, function) as for TARNIX_LIBRARY_FUNCTION.
#define TARNIX_ICU_FUNCTIONS(X)                 \
  X(str_from_utf8, u_strFromUTF8WithSub)        \
  X(str_to_lower, u_strToLower)                 \
  X(str_to_utf8, u_strToUTF8)                   \
  X(error_name, u_errorName)                    \
  X(open_uts46, uidna_openUTS46)                \
  X(name_to_ascii_utf8, uidna_nameToASCII_UTF8) \
  X(name_to_unicode_utf8, uidna_nameToUnicodeUTF8)

struct IcuFunctions {
  TARNIX_ICU_FUNCTIONS(TARNIX_LIBRARY_FUNCTION)
};

// The table, filled on the first call. When ICU cannot be loaded the program
// ends as it would had ICU been loaded at its start: the system loader's text
// ("{program}: error while loading shared libraries: {what}") on standard
// error, exit code 127.
const IcuFunctions& icu();

// `text` in lower case by the Unicode full mapping (not tailored to a
// language); ill-formed parts become U+FFFD.
std::string lower_case(std::string_view text);

}  // namespace tarnix::platform

namespace tarnix {
using platform::lower_case;
}  // namespace tarnix
