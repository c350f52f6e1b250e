// Writes the arguments it was started with, as the C run time split them,
// to standard output: each as "{UTF-8 length}:{UTF-8 bytes}\n". Then writes
// what it reads from standard input, then the UTF-16 units of the variable
// TARNIX_ECHO_UNITS in hexadecimal when it is set, and exits with the code in
// the variable TARNIX_EXIT_CODE (0 when unset).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), n, nullptr, nullptr);
    out += std::to_string(arg.size()) + ":" + arg + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) {
    std::fwrite(buffer, 1, n, stdout);
  }
  if (const wchar_t* units = ::_wgetenv(L"TARNIX_ECHO_UNITS")) {
    for (const wchar_t* u = units; *u != L'\0'; ++u) {
      std::printf("%04x ", static_cast<unsigned>(*u));
    }
  }
  std::fflush(stdout);
  const char* code = std::getenv("TARNIX_EXIT_CODE");
  return code != nullptr ? std::atoi(code) : 0;
}
