#pragma once
// The permission tables resolved from config/ when the program is built
// (the build step resolve_permissions generates the definitions): one row
// per grant, in ascending byte order of the key.

#include <span>
#include <string_view>

#include "shell/permissions.hpp"

namespace tarnix::shell {

struct ResolvedGrant {
  std::string_view key;  // a command key, or a capability's identifier
  ExecutionContext context;
  std::string_view windows;  // glob pattern on the window label
};

namespace resolved {
extern const std::span<const ResolvedGrant> allowed;
extern const std::span<const ResolvedGrant> denied;
// The windows of each capability, which the application's own commands are open to.
extern const std::span<const ResolvedGrant> capabilities;
}  // namespace resolved

}  // namespace tarnix::shell
