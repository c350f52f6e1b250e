// The test program doubles as the sandbox launcher, as the programs do, so
// that the commands whose git runs the sandbox confines run as they would in
// the desktop program.

#include <gtest/gtest.h>

#include "sandbox/launcher.hpp"

int main(int argc, char** argv) {
  if (tarnix::sandbox::is_sandbox_launch(argc, argv)) {
    return tarnix::sandbox::run_sandbox_launcher(argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
