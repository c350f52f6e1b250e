#include "shell/permissions.hpp"

#include <set>

#include "json/record.hpp"

namespace tarnix::shell {
namespace {

using json::Fields;
using json::Node;

constexpr std::string_view kPluginPrefix = "plugin:";

std::string hyphenated(std::string_view command) {
  std::string id(command);
  for (char& ch : id) {
    if (ch == '_') ch = '-';
  }
  return id;
}

// "plugin:{area}|{command}", the area without its "core:" prefix.
std::string command_key(std::string_view area, std::string_view command) {
  if (area.starts_with("core:")) area.remove_prefix(5);
  std::string key(kPluginPrefix);
  key.append(area).append("|").append(command);
  return key;
}

// Every command of a manifest has an "allow-" and a "deny-" permission;
// `runAs` lets a command's permissions stand for another command, and
// `scopes` adds permissions that carry a scope and no command.
Result<Manifest> read_manifest(const Node& node) {
  auto f = Fields::of(node);
  if (!f) return std::unexpected(f.error());
  auto commands_node = f->required("commands");
  auto default_node = f->required("default");
  auto run_as_node = f->optional("runAs");
  auto scopes_node = f->optional("scopes");
  if (!commands_node) return std::unexpected(commands_node.error());
  if (!default_node) return std::unexpected(default_node.error());
  if (!run_as_node) return std::unexpected(run_as_node.error());
  if (!scopes_node) return std::unexpected(scopes_node.error());
  auto commands = json::read_string_array(**commands_node);
  if (!commands) return std::unexpected(commands.error());
  auto default_set = json::read_string_array(**default_node);
  if (!default_set) return std::unexpected(default_set.error());
  std::map<std::string, std::string> run_as;
  if (*run_as_node) {
    auto map = json::read_string_map(**run_as_node);
    if (!map) return std::unexpected(map.error());
    run_as = std::move(*map);
  }

  Manifest m;
  m.default_set = std::move(*default_set);
  for (const auto& command : *commands) {
    auto target = run_as.find(command);
    const std::string& runs = target == run_as.end() ? command : target->second;
    std::string id = hyphenated(command);
    m.permissions["allow-" + id].allow = runs;
    m.permissions["deny-" + id].deny = runs;
  }
  if (*scopes_node) {
    auto scopes = Fields::of(**scopes_node);
    if (!scopes) return std::unexpected(scopes.error());
    for (const auto& member : (*scopes_node)->members) {
      auto scope = Fields::of(member.value);
      if (!scope) return std::unexpected(scope.error());
      auto allow = scope->required("allow");
      if (!allow) return std::unexpected(allow.error());
      m.permissions[member.key].allow_scope = (*allow)->to_json();
    }
  }
  return m;
}

Result<Capability> read_capability(std::string_view text) {
  auto root = json::parse(text);
  if (!root) return std::unexpected(root.error());
  auto f = Fields::of(*root);
  if (!f) return std::unexpected(f.error());
  auto identifier = f->required("identifier");
  auto local = f->required("local");
  auto windows = f->required("windows");
  auto permissions = f->required("permissions");
  if (!identifier) return std::unexpected(identifier.error());
  if (!local) return std::unexpected(local.error());
  if (!windows) return std::unexpected(windows.error());
  if (!permissions) return std::unexpected(permissions.error());
  auto id = json::read_string(**identifier);
  auto is_local = json::read_bool(**local);
  auto window_list = json::read_string_array(**windows);
  auto permission_list = json::read_string_array(**permissions);
  if (!id) return std::unexpected(id.error());
  if (!is_local) return std::unexpected(is_local.error());
  if (!window_list) return std::unexpected(window_list.error());
  if (!permission_list) return std::unexpected(permission_list.error());
  return Capability{*id, *is_local ? ExecutionContext::local : ExecutionContext::remote,
                    std::move(*window_list), std::move(*permission_list)};
}

struct Resolver {
  const std::map<std::string, Manifest>& manifests;
  const Capability& capability;
  PermissionAuthority& out;
  std::set<std::string> expanded_defaults;

  void record(std::map<std::string, std::vector<Grant>>& table, std::string key) {
    auto& grants = table[std::move(key)];
    for (const auto& pattern : capability.windows) grants.push_back({capability.context, pattern});
  }

  // `reference` is "{area}:{identifier}"; the area is everything before the
  // last colon ("core:path:default" names the default set of core:path).
  Result<void> expand(std::string_view reference) {
    auto colon = reference.rfind(':');
    if (colon == std::string_view::npos) {
      return fail("permission `" + std::string(reference) + "` names no area");
    }
    return expand(reference.substr(0, colon), reference.substr(colon + 1));
  }

  Result<void> expand(std::string_view area, std::string_view identifier) {
    auto manifest = manifests.find(std::string(area));
    if (manifest == manifests.end()) {
      return fail("unknown permission area `" + std::string(area) + "`");
    }
    if (identifier == "default") {
      if (!expanded_defaults.insert(std::string(area)).second) return {};
      for (const auto& entry : manifest->second.default_set) {
        auto done = entry.find(':') == std::string::npos ? expand(area, entry) : expand(entry);
        if (!done) return done;
      }
      return {};
    }
    auto permission = manifest->second.permissions.find(std::string(identifier));
    if (permission == manifest->second.permissions.end()) {
      return fail("unknown permission `" + std::string(area) + ":" + std::string(identifier) + "`");
    }
    if (permission->second.allow) record(out.allowed, command_key(area, *permission->second.allow));
    if (permission->second.deny) record(out.denied, command_key(area, *permission->second.deny));
    return {};
  }
};

}  // namespace

Result<std::map<std::string, Manifest>> read_manifests(std::string_view manifests_json) {
  std::map<std::string, Manifest> manifests;
  auto root = json::parse(manifests_json);
  if (!root) return std::unexpected(root.error());
  if (auto f = Fields::of(*root); !f) return std::unexpected(f.error());
  for (const auto& member : root->members) {
    auto manifest = read_manifest(member.value);
    if (!manifest) return std::unexpected(manifest.error());
    if (!manifests.emplace(member.key, std::move(*manifest)).second) {
      return fail(json::error_at("duplicate permission area `" + member.key + "`", member.key_pos));
    }
  }
  return manifests;
}

Result<PermissionAuthority> build_permission_authority(
    std::string_view manifests_json, const std::vector<std::string_view>& capability_jsons) {
  PermissionAuthority authority;
  auto manifests = read_manifests(manifests_json);
  if (!manifests) return std::unexpected(manifests.error());
  authority.manifests = std::move(*manifests);
  for (auto text : capability_jsons) {
    auto capability = read_capability(text);
    if (!capability) return std::unexpected(capability.error());
    authority.capabilities.push_back(std::move(*capability));
  }
  for (const auto& capability : authority.capabilities) {
    Resolver resolver{authority.manifests, capability, authority, {}};
    for (const auto& reference : capability.permissions) {
      auto done = resolver.expand(reference);
      if (!done) return std::unexpected(done.error());
    }
  }
  return authority;
}

}  // namespace tarnix::shell
