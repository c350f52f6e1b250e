/*
 * Finds, describes, installs and removes plugin folders kept under the data folder. An install
 * fetches its source into a uniquely named staging folder beside the installed plugins, derives
 * the folder name, checks that there is something to use, and only then renames staging into
 * place. Listing and installing both describe a folder through read_plugin_info, which takes the
 * name from the folder and the remaining text from the manifest. The disk is the only state, so
 * each call reads it afresh. Removal accepts only a name that the naming rule leaves unchanged.
 */
#include "extensions/plugins.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "base/utf8.hpp"
#include "extensions/small_file.hpp"
#include "git/runner.hpp"
#include "json/node.hpp"
#include "platform/file_tree.hpp"
#include "platform/os_error.hpp"
#include "platform/random.hpp"
#include "platform/system_rules.hpp"

namespace fs = std::filesystem;

namespace tarnix::extensions {

namespace {

// Tried in this order by read_plugin_manifest; the first file that reads decides, and the rest are
// then ignored.
constexpr std::array<std::string_view, 3> kManifestNames = {
    "tarnix-plugin.json", ".tarnix-plugin/plugin.json", ".claude-plugin/plugin.json"};

// fetch_plugin looks for this exact prefix in a failed run_git's message to replace it with
// wording about installing. A message that begins differently is passed on as it is.
constexpr std::string_view kGitUnavailable = "Git is not available: ";

std::unexpected<Error> system_failure(const std::error_code& ec) {
  return fail(error_code_text(ec));
}

// A text member of the manifest; values of other types count as absent.
std::optional<std::string> manifest_text(const nlohmann::json& manifest, const char* key) {
  // The manifest may be null, when no file was read or parsed, or any other JSON value such as an
  // array.
  if (!manifest.is_object()) return std::nullopt;
  auto it = manifest.find(key);
  if (it == manifest.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains the pattern
  // is not expanded again. The pattern must not be empty, or the loop would never end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The entry kind tells links from folders, so the recursion does not enter a linked folder. An
// entry whose kind cannot be read is skipped, and a listing error ends only this folder's pass.
void clear_below(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto kind = platform::tree_entry_kind(it->path());
    if (!kind) continue;
    platform::clear_read_only(it->path());
    if (*kind == platform::EntryKind::Folder) clear_below(it->path());
  }
}

// The budget is a reference shared by the whole recursion, so files in subfolders draw on the same
// remainder as those at the top. The first failure ends the copy and leaves what was already
// written, which install_plugin then clears away.
Result<void> copy_tree(const fs::path& source, const fs::path& target, std::uintmax_t& budget) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return system_failure(ec);

  fs::directory_iterator it(source, ec);
  if (ec) return system_failure(ec);
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    const fs::path from = it->path();
    const fs::path name = from.filename();
    const platform::EntryKind kind = TRY(platform::tree_entry_kind(from));

    if (kind == platform::EntryKind::Link) continue;
    if (kind == platform::EntryKind::Folder) {
      // Only a folder of this name is left out; a regular file named ".git" is copied like any
      // other.
      if (name == ".git") continue;
      TRY(copy_tree(from, target / name, budget));
      continue;
    }
    // Only plain files: a pipe or a device would block the copy or be
    // read without end.
    if (kind != platform::EntryKind::File) continue;
    const std::uintmax_t size = fs::file_size(from, ec);
    if (ec) return system_failure(ec);
    // Comparing before subtracting keeps the unsigned budget from wrapping. With 100 bytes left, a
    // file of 60 leaves 40, and a following file of 50 is refused; one of exactly 40 would still
    // fit.
    if (size > budget) return fail("That folder is too large to be a plugin.");
    budget -= size;
    fs::copy_file(from, target / name, ec);
    if (ec) return system_failure(ec);
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished.
  // Without this check a partly listed folder would pass for a complete copy.
  if (ec) return system_failure(ec);
  return {};
}

// The name an install falls back on: the source's last part without
// separators at its end and without any `.git` endings.
std::string source_name(std::string_view source) {
  // Separators go first, so that the last part is not empty: "tools/demo.git/" becomes
  // "tools/demo.git", then "demo.git", then "demo". A source that is only ".git" gives an empty
  // name, which plugin_slug refuses.
  while (!source.empty() && (source.back() == '/' || source.back() == '\\')) {
    source.remove_suffix(1);
  }
  if (const size_t cut = source.find_last_of("/\\"); cut != std::string_view::npos) {
    source.remove_prefix(cut + 1);
  }
  while (source.ends_with(".git")) source.remove_suffix(4);
  return std::string(source);
}

// Fills the staging folder from a clone or a copy. A clone keeps its ".git" folder and is not held
// to the copy budget, since both rules live in copy_tree.
Result<void> fetch_plugin(std::string_view source, const fs::path& plugins,
                          const fs::path& staging) {
  if (source.size() > 7 && source.starts_with("https://")) {
    // The address is one argument after "--": it cannot act as an option.
    auto cloned = git::run_git(plugins, {"clone", "--depth", "1", "--", std::string(source),
                                         platform::path_text(staging)});
    if (cloned) return {};
    const std::string& text = cloned.error().message;
    if (text.starts_with(kGitUnavailable)) {
      return fail("Git is needed to install from an address: " +
                  text.substr(kGitUnavailable.size()));
    }
    return fail(text);
  }
  std::error_code ec;
  const fs::path folder = platform::text_path(source);
  // The error code is not examined: a path that cannot be checked counts as no folder and ends in
  // the message below.
  if (!source.empty() && fs::is_directory(folder, ec)) {
    return copy_plugin_folder(folder, staging, kPluginCopyBudget);
  }
  return fail("Choose a folder or an https Git address.");
}

// Every check comes before the rename, so a refused plugin never appears under its final name.
// Cleaning up staging after a failure is left to install_plugin.
Result<Plugin> install_into(std::string_view source, const fs::path& plugins,
                            const fs::path& staging) {
  TRY(fetch_plugin(source, plugins, staging));
  const std::string name =
      manifest_text(read_plugin_manifest(staging), "name").value_or(source_name(source));
  const std::string folder_name = TRY(plugin_folder_name(name));
  // Only the presence of parts matters here; the name in this result would be that of the staging
  // folder.
  if (!read_plugin_info(staging, {})) {
    return fail("That folder has no commands, skills, hooks or MCP servers.");
  }

  const fs::path target = plugins / platform::text_path(folder_name);
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is gone also counts as taken.
  if (fs::exists(fs::symlink_status(target, ec))) {
    return fail("A plugin named " + folder_name + " is already installed. Remove it first.");
  }
  // Staging and target share a parent folder, so this is a plain rename and not a second copy.
  fs::rename(staging, target, ec);
  if (ec) return system_failure(ec);

  // Read again from the new place, so that name and dir are the final ones. The empty disabled
  // list makes it come out enabled.
  auto plugin = read_plugin_info(target, {});
  if (!plugin) return fail("The plugin could not be read.");
  return std::move(*plugin);
}

}  // namespace

fs::path plugins_dir(const fs::path& data_dir) {
  return data_dir / "plugins";
}

std::vector<Plugin> list_plugins(const fs::path& data_dir,
                                 const std::vector<std::string>& disabled) {
  std::vector<Plugin> out;
  std::error_code ec;
  // A plugins folder that is missing or cannot be opened gives an empty list, and an error midway
  // keeps the plugins found so far.
  for (fs::directory_iterator it(plugins_dir(data_dir), ec), end; !ec && it != end;
       it.increment(ec)) {
    // A plugin's folder name never begins with "."; such an entry is an
    // install's staging folder, whose content has not passed its checks.
    if (it->path().filename().native().starts_with('.')) continue;
    if (auto plugin = read_plugin_info(it->path(), disabled)) out.push_back(std::move(*plugin));
  }
  // Directory order is unspecified. The comparison is by bytes, so upper-case ASCII letters sort
  // before lower-case ones.
  std::sort(out.begin(), out.end(),
            [](const Plugin& a, const Plugin& b) { return a.name < b.name; });
  return out;
}

std::optional<Plugin> read_plugin_info(const fs::path& folder,
                                       const std::vector<std::string>& disabled) {
  const nlohmann::json manifest = read_plugin_manifest(folder);

  fs::path named = folder;
  // A path with a separator at its end has no file name: "plugins/demo/" is first reduced to
  // "plugins/demo" so that the name is "demo".
  if (!named.has_filename() && named.has_parent_path()) named = named.parent_path();
  const fs::path last = named.filename();
  if (last.empty() || last == "." || last == "..") return std::nullopt;

  Plugin plugin;
  plugin.name = file_name_text(named);
  std::error_code ec;
  // The order of these checks is the documented order of parts. A failed check reads as a missing
  // part, and the hooks file must actually be readable as a small file, while .mcp.json need only
  // exist as a regular file.
  if (fs::is_directory(folder / "commands", ec)) plugin.parts.emplace_back("commands");
  if (fs::is_directory(folder / "skills", ec)) plugin.parts.emplace_back("skills");
  if (find_hooks_file(folder)) plugin.parts.emplace_back("hooks");
  if (fs::is_regular_file(folder / ".mcp.json", ec)) plugin.parts.emplace_back("mcp");
  if (plugin.parts.empty()) return std::nullopt;

  plugin.description = std::string(
      cut_chars(manifest_text(manifest, "description").value_or(""), kPluginDescriptionCharLimit));
  plugin.version = std::string(
      cut_chars(manifest_text(manifest, "version").value_or(""), kPluginVersionCharLimit));
  plugin.dir = folder;
  plugin.enabled = std::find(disabled.begin(), disabled.end(), plugin.name) == disabled.end();
  return plugin;
}

nlohmann::json read_plugin_manifest(const fs::path& folder) {
  for (std::string_view name : kManifestNames) {
    auto text = read_small_file(folder / platform::text_path(name));
    // Only an unreadable file moves on to the next name; one that reads but does not parse gives
    // null at once.
    if (!text) continue;
    auto value = json::parse_value(*text);
    return value ? std::move(*value) : nlohmann::json(nullptr);
  }
  return nullptr;
}

std::optional<std::string> find_hooks_file(const fs::path& folder) {
  // A hooks.json at the top hides hooks/hooks.json; the two are not merged.
  if (auto text = read_small_file(folder / "hooks.json")) return text;
  return read_small_file(folder / "hooks" / "hooks.json");
}

std::string plugin_root_text(const fs::path& folder) {
  // The generic form writes every separator as `/` (on Windows a `\`
  // becomes `/`; on Linux a `\` is part of a name and stays).
  return decode_lossy(platform::path_text(fs::path(folder.generic_string<fs::path::value_type>())));
}

std::string expand_plugin_root(std::string_view root, std::string_view text) {
  std::string escaped;
  json::append_string(escaped, root);
  // append_string writes the surrounding quotes as well, and these are cut off because the
  // placeholder already stands inside a JSON string. A root of /a"b goes in as /a\"b. The view
  // points into `escaped`, which must outlive both replacements.
  const std::string_view inner = std::string_view(escaped).substr(1, escaped.size() - 2);
  std::string out(text);
  replace_all(out, "${PLUGIN_ROOT}", inner);
  replace_all(out, "${CLAUDE_PLUGIN_ROOT}", inner);
  return out;
}

// "My Plugin!" maps to "my-plugin-" and is trimmed to "my-plugin". Dots and separators become "-",
// so the result is a single path part that cannot begin with "." and so cannot pass for a staging
// folder.
Result<std::string> plugin_slug(std::string_view name) {
  std::string mapped;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 'A' && byte <= 'Z') {
      mapped += static_cast<char>(byte - 'A' + 'a');
    } else if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '_') {
      mapped += c;
    } else if (byte < 0x80 || byte >= 0xC0) {
      // One `-` per character: continuation bytes add nothing.
      mapped += '-';
    }
  }
  const size_t first = mapped.find_first_not_of('-');
  if (first == std::string::npos) return fail("That plugin has no usable name.");
  const size_t last = mapped.find_last_not_of('-');
  std::string out = mapped.substr(first, last - first + 1);
  // The mapped text is pure ASCII, so cutting by bytes cannot split a character.
  if (out.size() > kPluginFolderNameCharLimit) out.resize(kPluginFolderNameCharLimit);
  return out;
}

Result<std::string> plugin_folder_name(std::string_view name) {
  return plugin_slug(name);
}

// Takes the budget by value: the recursion counts down this copy, and the caller's number stays as
// it was.
Result<void> copy_plugin_folder(const fs::path& source, const fs::path& target,
                                std::uintmax_t budget) {
  return copy_tree(source, target, budget);
}

void clear_read_only(const fs::path& folder) {
  const auto kind = platform::tree_entry_kind(folder);
  // Checked first so that a link given as the folder, or a path that does not exist, is left
  // alone.
  if (!kind || *kind != platform::EntryKind::Folder) return;
  platform::clear_read_only(folder);
  clear_below(folder);
}

Result<void> remove_plugin(const fs::path& data_dir, std::string_view name) {
  const std::string folder_name = TRY(plugin_folder_name(name));
  // Refuses a name the mapping would change, such as "Demo", instead of removing "demo" in its
  // place.
  if (folder_name != name) return fail("Unknown plugin.");

  // The folder to delete is the listing's own entry, never a path built from
  // the name.
  std::optional<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(plugins_dir(data_dir), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (platform::path_text(it->path().filename()) == folder_name) {
      found = it->path();
      break;
    }
  }
  if (!found) return fail("Unknown plugin.");

  // Must come before the removal, since Windows refuses to delete read-only files.
  clear_read_only(*found);
  return platform::remove_tree(*found);
}

Result<Plugin> install_plugin(const fs::path& data_dir, std::string_view source) {
  const std::string_view trimmed = trim(source);
  const fs::path plugins = plugins_dir(data_dir);
  std::error_code ec;
  fs::create_directories(plugins, ec);
  if (ec) return system_failure(ec);

  // The random part keeps installs running at the same time apart, and the leading "." hides the
  // folder from list_plugins until it is renamed.
  const fs::path staging = plugins / platform::text_path(".staging-" + uuid_v4_hex());
  auto installed = install_into(trimmed, plugins, staging);
  // The cleanup's own result is dropped so that the caller gets the error that stopped the
  // install.
  if (!installed) {
    // A clone's object files are read-only on Windows.
    clear_read_only(staging);
    (void)platform::remove_tree(staging);
  }
  return installed;
}

void write_plugin(json::Writer& out, const Plugin& plugin) {
  out.begin_object();
  out.field("name", plugin.name);
  out.field("description", plugin.description);
  out.field("version", plugin.version);
  // A path need not be valid UTF-8 on Linux, so it is decoded before it goes into the JSON text.
  out.field("dir", decode_lossy(platform::path_text(plugin.dir)));
  out.field("enabled", plugin.enabled);
  out.key("parts").begin_array();
  for (const auto& part : plugin.parts) out.string(part);
  out.end_array();
  out.end_object();
}

std::string plugin_info_to_json(const Plugin& plugin) {
  json::Writer out;
  write_plugin(out, plugin);
  return out.take();
}

}  // namespace tarnix::extensions
