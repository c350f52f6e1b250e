#pragma once
// The permission table of the shell's own commands (those named
// "plugin:{area}|{command}"): the manifests that describe what each area
// offers, the capability of the window main, and the table of allowed
// commands that the capability resolves to. A call is refused unless the
// table grants it to the calling window and page.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace tarnix::shell {

// One permission allows or denies one command; a scope permission names no
// command and carries its scope instead.
struct Permission {
  std::optional<std::string> allow;
  std::optional<std::string> deny;
  nlohmann::json allow_scope;  // null unless a scope permission
};

struct Manifest {
  std::vector<std::string> default_set;           // permission identifiers, in order
  std::map<std::string, Permission> permissions;  // by identifier
};

// Where a granted page may come from: local is the application's own origin.
enum class ExecutionContext { local, remote };

struct Capability {
  std::string identifier;
  ExecutionContext context = ExecutionContext::local;
  std::vector<std::string> windows;  // glob patterns on window labels
  std::vector<std::string> permissions;
};

struct Grant {
  ExecutionContext context = ExecutionContext::local;
  std::string windows;  // glob pattern on the window label

  bool operator==(const Grant&) const = default;
};

struct PermissionAuthority {
  std::map<std::string, Manifest> manifests;  // by area name
  std::vector<Capability> capabilities;
  std::map<std::string, std::vector<Grant>> allowed;  // by "plugin:{area}|{command}"
  std::map<std::string, std::vector<Grant>> denied;
};

// Reads the manifests of config/manifests.json, by area name.
Result<std::map<std::string, Manifest>> read_manifests(std::string_view manifests_json);

// Reads the manifests (config/manifests.json) and the capabilities (each in
// the form of config/capabilities/main.json) and resolves the capabilities
// into the tables of allowed and denied commands. A capability naming an
// unknown area or permission fails.
Result<PermissionAuthority> build_permission_authority(
    std::string_view manifests_json, const std::vector<std::string_view>& capability_jsons);

// The built-in authority: the embedded manifests and the tables that the
// embedded capabilities were resolved to when the program was built.
const PermissionAuthority& permission_authority();

// Whether the page `page_url` shown in the window `window_label` may call
// `command`. Only pages of the application's own origin in a window that a
// capability names get anything. Their "plugin:" commands run only when the
// table grants them (and none denies them); the application's own commands
// are not looked up in the table.
bool is_command_allowed(const PermissionAuthority& authority, std::string_view window_label,
                        std::string_view page_url, std::string_view command);

// The refusal of a call that is_command_allowed does not admit:
// "Command {} not allowed by ACL".
Error command_not_allowed(std::string_view command);

}  // namespace tarnix::shell
