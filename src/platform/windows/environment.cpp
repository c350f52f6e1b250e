#include "platform/environment.hpp"

#include <stdlib.h>

#include <string>
#include <string_view>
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

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

namespace win {

// A value's UTF-16 as UTF-8, except that a surrogate without its pair is
// written as the three bytes of its own number, which are not UTF-8: a
// value that is not Unicode reads as bytes that are not UTF-8, as on Linux,
// rather than as replacement characters.
std::string value_bytes(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char32_t unit = utf16[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

// The reverse of value_bytes: the three bytes of a lone surrogate's number
// give that surrogate back, so a value read and set again is unchanged.
// Anything else that is not UTF-8 becomes U+FFFD.
std::wstring value_units(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const auto continuation = [&](std::size_t i) {
    return i < bytes.size() && (byte(i) & 0xC0) == 0x80;
  };
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char lead = byte(i);
    char32_t c = 0xFFFD;
    std::size_t length = 1;
    if (lead < 0x80) {
      c = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1)) {
      c = ((lead & 0x1Fu) << 6) | (byte(i + 1) & 0x3Fu);
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF && continuation(i + 1) && continuation(i + 2)) {
      const char32_t value =
          ((lead & 0x0Fu) << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
      if (value >= 0x800) {
        c = value;
        length = 3;
      }
    } else if (lead >= 0xF0 && lead <= 0xF4 && continuation(i + 1) && continuation(i + 2) &&
               continuation(i + 3)) {
      const char32_t value = ((lead & 0x07u) << 18) | ((byte(i + 1) & 0x3Fu) << 12) |
                             ((byte(i + 2) & 0x3Fu) << 6) | (byte(i + 3) & 0x3Fu);
      if (value >= 0x10000 && value <= 0x10FFFF) {
        c = value;
        length = 4;
      }
    }
    if (c >= 0x10000) {
      out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
    i += length;
  }
  return out;
}

}  // namespace win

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
    if (n < buffer.size()) return win::value_bytes(std::wstring_view(buffer.data(), n));
    // Too small (another thread may have made the value longer meanwhile):
    // `n` is the size the value needs now.
    buffer.resize(n);
  }
}

void set_environment_variable(std::string_view name, std::string_view value) {
  if (!valid_name(name)) return;
  const std::wstring wname = win::wide(name);
  const std::wstring wvalue = win::value_units(value);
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
