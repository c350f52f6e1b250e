// The desktop program: a sandbox launcher when started as one, otherwise the
// window with the embedded front end.

#include <cstdio>
#include <cstdlib>

#include "sandbox/launcher.hpp"
#include "shell/desktop.hpp"

namespace tarnix {
extern const shell::AssetTable desktop_assets;
}

// The sandbox launcher runs before the web engine's libraries are initialised:
// they start threads, and a process with a second thread cannot make the
// launcher's user namespace.
TARNIX_SANDBOX_MODE_BEFORE_LIBRARIES();

int main(int argc, char** argv) {
  int status = tarnix::shell::run_desktop_app(argc, argv, tarnix::desktop_assets);
  // Session turns, sign-in polling and MCP servers are not waited for: they
  // end with the process.
  std::fflush(nullptr);
  std::_Exit(status);
}
