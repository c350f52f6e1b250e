#pragma once
// What the build steps share: C++ string literals, and writing a generated
// source so that a failed run leaves no half-written file.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

namespace tarnix::generators {

// A C++ string literal holding `text` (plain ASCII here).
inline std::string literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Writes `content` beside `output` and renames it over it; false, with a
// message naming `tool`, when that fails.
inline bool write_generated(const std::filesystem::path& output, const std::string& content,
                            std::string_view tool) {
  std::filesystem::path temp = output;
  temp += ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file) {
      std::cerr << tool << ": cannot write " << temp << "\n";
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, output, ec);
  if (ec) {
    std::cerr << tool << ": cannot write " << output << ": " << ec.message() << "\n";
    return false;
  }
  return true;
}

}  // namespace tarnix::generators
