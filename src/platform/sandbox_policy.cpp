// The sandbox policy as the launcher gets it on its command line: the SID
// and every path as hexadecimal bytes, each path after a letter for its kind.

#include <string>
#include <string_view>
#include <vector>

#include "platform/sandbox.hpp"
#include "platform/system_rules.hpp"

namespace tarnix::platform {
namespace {

// Two lower-case digits for a byte, high half first. The loop variable is unsigned because a byte
// such as 0xC3 in a signed char is negative, and the shift would then index before the table.
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Appends to `out` as it goes, so after a failure `out` may hold the bytes before the bad pair.
// "2f" gives 2 * 16 + 15 = 47, a slash. Upper-case digits are refused, as hex() does not write
// them.
bool unhex(std::string_view text, std::string& out) {
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

}  // namespace

// A SID "S" with the writable path "/a" gives "53;w2f61". Hexadecimal digits never include `;`, so
// a path that contains one cannot split an item.
std::string encode_sandbox_policy(const SandboxPolicy& policy) {
  std::string out = hex(policy.sid);
  auto add = [&](char kind, const std::vector<std::filesystem::path>& paths) {
    for (const auto& p : paths) {
      out.push_back(';');
      out.push_back(kind);
      out += hex(path_text(p));
    }
  };
  add('w', policy.writable);
  add('r', policy.read_only);
  add('p', policy.pinned);
  return out;
}

Result<SandboxPolicy> decode_sandbox_policy(std::string_view text) {
  SandboxPolicy policy;
  bool first = true;
  while (true) {
    auto semi = text.find(';');
    std::string_view item = text.substr(0, semi);
    std::string bytes;
    // The first item has no kind letter. An empty one is accepted, so an empty text decodes to a
    // policy without SID or paths.
    if (first) {
      if (!unhex(item, policy.sid)) return fail("the sandbox policy is not valid");
      first = false;
    } else {
      // The test for an empty item must come first, since substr(1) throws on an empty view. A
      // kind letter with no path after it is refused too.
      if (item.empty() || !unhex(item.substr(1), bytes) || bytes.empty()) {
        return fail("the sandbox policy is not valid");
      }
      switch (item.front()) {
        case 'w':
          policy.writable.push_back(text_path(bytes));
          break;
        case 'r':
          policy.read_only.push_back(text_path(bytes));
          break;
        case 'p':
          policy.pinned.push_back(text_path(bytes));
          break;
        default:
          return fail("the sandbox policy is not valid");
      }
    }
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  return policy;
}

}  // namespace tarnix::platform
