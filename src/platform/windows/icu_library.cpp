#include "platform/unicode.hpp"

namespace tarnix::platform {
namespace {

// ICU is linked into the program here: the table holds its functions.
IcuFunctions linked() {
  IcuFunctions table;
#define TARNIX_LINK_ICU_FUNCTION(member, function) table.member = &function;
  TARNIX_ICU_FUNCTIONS(TARNIX_LINK_ICU_FUNCTION)
#undef TARNIX_LINK_ICU_FUNCTION
  return table;
}

}  // namespace

const IcuFunctions& icu() {
  static const IcuFunctions table = linked();
  return table;
}

}  // namespace tarnix::platform
