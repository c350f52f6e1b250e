#pragma once
// The application context the desktop shell is built from: the fixed
// configuration, the embedded front-end files with their script hashes and
// the permission authority. Built once at start, read-only afterwards.

#include <functional>

#include "base/error.hpp"
#include "shell/app_config.hpp"
#include "shell/assets.hpp"
#include "shell/permissions.hpp"

namespace tarnix::shell {

struct AppContext {
  const AppConfig* config = nullptr;
  const AssetTable* assets = nullptr;
  const PermissionAuthority* authority = nullptr;
};

// Fills in the context from the built-in configuration and permission
// tables and the given asset table, which must outlive the context.
AppContext build_app_context(const AssetTable& assets);

// Runs `work` on a thread of its own with an 8 MiB stack and waits for it.
// Fails with "unable to create thread with 8MiB stack" when the thread
// cannot be made.
Result<void> run_on_large_stack(std::function<void()> work);

}  // namespace tarnix::shell
