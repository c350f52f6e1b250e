/*
 * Decides whether a page in a given window may call a command, and builds the built-in authority
 * for that decision. permission_authority parses the embedded manifests and copies the rows
 * resolved at build time into the same maps that build_permission_authority fills.
 * is_command_allowed then finds a command by its exact key and compares window labels with the
 * grants' glob patterns.
 */
#include "shell/permissions.hpp"

#include <cstdio>
#include <cstdlib>

#include "shell/app_config.hpp"
#include "shell/config_data.hpp"
#include "shell/resolved_permissions.hpp"

namespace tarnix::shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// `*` matches any run of characters, `?` any one; everything else itself.
bool glob_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last `*` takes one more character and matching resumes after it: "m*n"
      // on "main" fails at "a" and "i", then matches "n".
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Remote grants are passed over, and an empty list matches nothing.
bool grants_match(const std::vector<Grant>& grants, std::string_view window_label) {
  for (const auto& g : grants) {
    if (g.context == ExecutionContext::local && glob_match(g.windows, window_label)) return true;
  }
  return false;
}

void add_rows(std::map<std::string, std::vector<Grant>>& table,
              std::span<const ResolvedGrant> rows) {
  for (const auto& row : rows)
    table[std::string(row.key)].push_back({row.context, std::string(row.windows)});
}

}  // namespace

const PermissionAuthority& permission_authority() {
  // A function-local static is built once, on the first call, even when several threads arrive
  // together.
  static const PermissionAuthority authority = [] {
    auto manifests = read_manifests(config_data::manifests);
    if (!manifests) {
      std::fprintf(stderr, "the built-in permission manifests are unreadable: %s\n",
                   manifests.error().message.c_str());
      std::abort();
    }
    PermissionAuthority a;
    a.manifests = std::move(*manifests);
    std::map<std::string, std::vector<Grant>> capabilities;
    add_rows(capabilities, resolved::capabilities);
    for (auto& [identifier, grants] : capabilities) {
      // The permission list stays empty: the tables filled below already hold what it resolved to.
      Capability c{identifier, ExecutionContext::local, {}, {}};
      for (auto& g : grants) {
        c.context = g.context;
        c.windows.push_back(std::move(g.windows));
      }
      a.capabilities.push_back(std::move(c));
    }
    add_rows(a.allowed, resolved::allowed);
    add_rows(a.denied, resolved::denied);
    return a;
  }();
  return authority;
}

bool is_command_allowed(const PermissionAuthority& authority, std::string_view window_label,
                        std::string_view page_url, std::string_view command) {
  // Checked before anything else, so a foreign page gets neither kind of command.
  if (!is_app_page(page_url)) return false;
  if (!command.starts_with(kPluginPrefix)) {
    // The application's own commands: open to every page that a capability covers.
    for (const auto& capability : authority.capabilities) {
      if (capability.context != ExecutionContext::local) continue;
      for (const auto& pattern : capability.windows) {
        if (glob_match(pattern, window_label)) return true;
      }
    }
    return false;
  }
  std::string key(command);
  // Denials come first: a command that is both allowed and denied for a window is refused.
  if (auto denied = authority.denied.find(key);
      denied != authority.denied.end() && grants_match(denied->second, window_label)) {
    return false;
  }
  auto allowed = authority.allowed.find(key);
  return allowed != authority.allowed.end() && grants_match(allowed->second, window_label);
}

Error command_not_allowed(std::string_view command) {
  return Error::from_text("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace tarnix::shell
