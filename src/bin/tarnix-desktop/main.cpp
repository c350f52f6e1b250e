// The desktop program: a sandbox launcher when started as one, otherwise the
// window with the embedded front end.

#include <cstdio>
#include <cstdlib>

#include "sandbox/launcher.hpp"
#include "shell/desktop.hpp"

namespace tarnix {
extern const shell::AssetTable desktop_assets;
}

int main(int argc, char** argv) {
  // The sandbox launcher must run before anything starts a thread or a display.
  tarnix::sandbox::run_sandbox_mode(argc, argv);
  int status = tarnix::shell::run_desktop_app(argc, argv, tarnix::desktop_assets);
  // Session turns, sign-in polling and MCP servers are not waited for: they
  // end with the process.
  std::fflush(nullptr);
  std::_Exit(status);
}
