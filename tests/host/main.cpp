// The test program doubles as the sandbox launcher: preparing a sandbox
// checks once that the running program can start a confined command.

#include <gtest/gtest.h>

#include "sandbox/launcher.hpp"

int main(int argc, char** argv) {
  if (tarnix::sandbox::is_sandbox_launch(argc, argv)) {
    return tarnix::sandbox::run_sandbox_launcher(argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
