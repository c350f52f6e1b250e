// The random source's failure, made real: a filter makes the system's call
// for random bytes fail in a child process.

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <stdexcept>

#include "platform/random.hpp"

namespace tarnix::platform {
namespace {

// From here on, every getrandom call of this process fails with EIO.
bool fail_getrandom() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{sizeof filter / sizeof filter[0], filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Whether `draw` throws the unavailable text.
template <class Draw>
bool refuses(Draw draw) {
  try {
    draw();
  } catch (const std::runtime_error& e) {
    return e.what() == kRandomUnavailableText;
  }
  return false;
}

// 0 when, with the source failing, every draw fails with the text.
int draw_with_the_source_failing() {
  random_bytes(8);  // the source works until the filter
  if (!fail_getrandom()) return 2;
  std::array<std::byte, 16> bytes{};
  if (!refuses([&] { random_bytes(bytes); })) return 1;
  if (!refuses([] { random_bytes(16); })) return 1;
  if (!refuses([] { uuid_v4_hex(); })) return 1;
  return 0;
}

TEST(Random, ASourceThatFailsGivesTheErrorAndNoBytes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(draw_with_the_source_failing()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnix::platform
