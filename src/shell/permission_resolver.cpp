/*
 * Turns the JSON of manifests and capabilities into the tables of allowed and denied commands. The
 * manifests are read first and all capabilities after them; only then does one Resolver per
 * capability expand its permission references and write grants into the same authority. The
 * Resolver holds references into that authority, so its manifests and capabilities must not change
 * while it works. The first failure ends the build with an error, and no partial authority is
 * returned.
 */
#include "shell/permissions.hpp"

#include <set>

#include "json/fields.hpp"

namespace tarnix::shell {
namespace {

using json::Fields;
using json::Node;

constexpr std::string_view kPluginPrefix = "plugin:";

// Only permission identifiers are hyphenated: the command "emit_to" gets "allow-emit-to", while
// its command key keeps the underscore.
std::string hyphenated(std::string_view command) {
  std::string id(command);
  for (char& ch : id) {
    if (ch == '_') ch = '-';
  }
  return id;
}

// "plugin:{area}|{command}", the area without its "core:" prefix.
std::string command_key(std::string_view area, std::string_view command) {
  // Area "core:event" with command "listen" gives "plugin:event|listen", the form in which
  // is_command_allowed looks a call up.
  if (area.starts_with("core:")) area.remove_prefix(5);
  std::string key(kPluginPrefix);
  key.append(area).append("|").append(command);
  return key;
}

// Every command of a manifest has an "allow-" and a "deny-" permission;
// `runAs` lets a command's permissions stand for another command, and
// `scopes` adds permissions that carry a scope and no command.
Result<nlohmann::json> read_scope(const Node& node) {
  auto f = TRY(Fields::of(node));
  nlohmann::json allow;
  TRY(json::read_fields(f, json::required_field("allow", allow)));
  return allow;
}

Result<Manifest> read_manifest(const Node& node) {
  auto f = TRY(Fields::of(node));
  std::vector<std::string> commands;
  std::map<std::string, std::string> run_as;
  std::map<std::string, nlohmann::json> scopes;
  Manifest m;
  TRY(json::read_fields<json::KeyOrder::KeysFirst>(
      f, json::required_field("commands", commands), json::required_field("default", m.default_set),
      json::optional_field("runAs", run_as),
      json::optional_field("scopes", scopes, json::map_of(read_scope))));
  for (const auto& command : commands) {
    // The identifier comes from the command's own name, the value from `runAs`: if "a_b" runs as
    // "c", then "allow-a-b" allows "c" and "deny-a-b" denies "c".
    auto target = run_as.find(command);
    const std::string& runs = target == run_as.end() ? command : target->second;
    std::string id = hyphenated(command);
    m.permissions["allow-" + id].allow = runs;
    m.permissions["deny-" + id].deny = runs;
  }
  // A new name gets an entry with neither `allow` nor `deny`; a name made by the loop above keeps
  // its command and gains the scope.
  for (auto& [name, allow] : scopes) m.permissions[name].allow_scope = std::move(allow);
  return m;
}

Result<Capability> read_capability(std::string_view text) {
  auto root = TRY(json::parse(text));
  auto f = TRY(Fields::of(root));
  Capability c;
  bool local = false;
  TRY(json::read_fields<json::KeyOrder::KeysFirst>(
      f, json::required_field("identifier", c.identifier), json::required_field("local", local),
      json::required_field("windows", c.windows),
      json::required_field("permissions", c.permissions)));
  c.context = local ? ExecutionContext::local : ExecutionContext::remote;
  return c;
}

struct Resolver {
  const std::map<std::string, Manifest>& manifests;
  const Capability& capability;
  PermissionAuthority& out;
  // Areas whose default set this capability has already expanded; each capability starts with
  // none.
  std::set<std::string> expanded_defaults;

  // Adds one grant per window pattern. A capability without windows still creates the key, but
  // with no grant that could match.
  void record(std::map<std::string, std::vector<Grant>>& table, std::string key) {
    auto& grants = table[std::move(key)];
    for (const auto& pattern : capability.windows) grants.push_back({capability.context, pattern});
  }

  // `reference` is "{area}:{identifier}"; the area is everything before the
  // last colon ("core:path:default" names the default set of core:path).
  Result<void> expand(std::string_view reference) {
    // "core:event:allow-listen" splits into the area "core:event" and the identifier
    // "allow-listen".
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
      // The area is marked before its entries are walked, so default sets that name each other
      // come to an end instead of recursing forever, and a repeated default adds no second set of
      // grants.
      if (!expanded_defaults.insert(std::string(area)).second) return {};
      for (const auto& entry : manifest->second.default_set) {
        // An entry without a colon belongs to the same area; one with a colon carries its own area
        // and is split like a capability's reference.
        TRY(entry.find(':') == std::string::npos ? expand(area, entry) : expand(entry));
      }
      return {};
    }
    auto permission = manifest->second.permissions.find(std::string(identifier));
    if (permission == manifest->second.permissions.end()) {
      return fail("unknown permission `" + std::string(area) + ":" + std::string(identifier) + "`");
    }
    // A scope permission has neither command, so naming it is valid but records nothing.
    if (permission->second.allow) record(out.allowed, command_key(area, *permission->second.allow));
    if (permission->second.deny) record(out.denied, command_key(area, *permission->second.deny));
    return {};
  }
};

}  // namespace

Result<std::map<std::string, Manifest>> read_manifests(std::string_view manifests_json) {
  std::map<std::string, Manifest> manifests;
  auto root = TRY(json::parse(manifests_json));
  TRY(Fields::of(root));
  for (const auto& member : root.members) {
    auto manifest = TRY(read_manifest(member.value));
    // emplace keeps the first entry, so a repeated area is reported at its position in the text
    // rather than silently dropped.
    if (!manifests.emplace(member.key, std::move(manifest)).second) {
      return fail(json::error_at("duplicate permission area `" + member.key + "`", member.key_pos));
    }
  }
  return manifests;
}

Result<PermissionAuthority> build_permission_authority(
    std::string_view manifests_json, const std::vector<std::string_view>& capability_jsons) {
  PermissionAuthority authority;
  authority.manifests = TRY(read_manifests(manifests_json));
  for (auto text : capability_jsons) {
    authority.capabilities.push_back(TRY(read_capability(text)));
  }
  // A separate loop, because push_back may move the capabilities to which a Resolver keeps a
  // reference.
  for (const auto& capability : authority.capabilities) {
    Resolver resolver{authority.manifests, capability, authority, {}};
    for (const auto& reference : capability.permissions) {
      TRY(resolver.expand(reference));
    }
  }
  return authority;
}

}  // namespace tarnix::shell
