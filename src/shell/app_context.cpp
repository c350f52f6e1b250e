/*
 * Ties the process-wide configuration and permission authority to the caller's asset table by
 * address, and runs a callable on a thread with an 8 MiB stack.
 */
#include "shell/app_context.hpp"

#include <memory>
#include <utility>

#include "platform/thread_stack.hpp"

namespace tarnix::shell {

AppContext build_app_context(const AssetTable& assets) {
  return AppContext{&app_config(), &assets, &permission_authority()};
}

Result<void> run_on_large_stack(std::function<void()> work) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  if (!platform::run_with_stack(kStack, std::move(work))) {
    return fail("unable to create thread with 8MiB stack");
  }
  return {};
}

}  // namespace tarnix::shell
