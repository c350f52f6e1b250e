#include "sandbox/prepare.hpp"

#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "base/cancel.hpp"
#include "base/utf8.hpp"
#include "exec/command_runner.hpp"
#include "exec/sandboxed_command.hpp"
#include "platform/data_dir.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/sandbox.hpp"
#include "platform/system_rules.hpp"
#include "platform/unicode.hpp"

namespace tarnix::sandbox {
namespace fs = std::filesystem;
namespace {

constexpr std::chrono::seconds kProbeLimit{30};

// Where the launcher takes no policy (Windows), the folders themselves carry
// the sandbox: entries for the project's SID in their access-control lists.
constexpr bool kAclSandbox = !platform::kSandboxPolicyInEnvironment;

struct SplitPath {
  std::string root;  // "", "/", "c:" or "\\server\share" (separators as '/')
  std::vector<std::string> parts;
};

SplitPath split_path(std::string_view text, PathStyle style) {
  auto is_sep = [&](char c) { return c == '/' || (style == PathStyle::windows && c == '\\'); };
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (is_sep(c)) {
      if (!current.empty() && current != ".") parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty() && current != ".") parts.push_back(current);

  SplitPath out;
  bool leading_sep = !text.empty() && is_sep(text[0]);
  if (style == PathStyle::windows && text.size() >= 2 && is_sep(text[0]) && is_sep(text[1])) {
    // \\server\share is the root of a network share.
    out.root = "//";
    for (int i = 0; i < 2 && !parts.empty(); ++i) {
      out.root += parts.front() + "/";
      parts.erase(parts.begin());
    }
  } else if (style == PathStyle::windows && !parts.empty() && parts.front().size() == 2 &&
             parts.front()[1] == ':' && !leading_sep) {
    out.root = parts.front();
    parts.erase(parts.begin());
  } else if (leading_sep) {
    out.root = "/";
  }
  out.parts = std::move(parts);
  return out;
}

Error access_error(const fs::path& path, const std::error_code& ec) {
  return Error::from_text(fmt::format("Could not prepare the sandbox for {}: {}",
                                      platform::path_text(path), error_code_text(ec)));
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The folder a path names, links resolved as far as it exists.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : r;
}

// Whether `path` is `folder` or lies beneath it, by whole components.
bool path_inside(const fs::path& folder, const fs::path& path) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;
    if (p == path.end() || *f != *p) return false;
  }
  return true;
}

void add_once(std::vector<fs::path>& list, const fs::path& p) {
  fs::path normal = p.lexically_normal();
  for (const auto& have : list) {
    if (have == normal) return;
  }
  list.push_back(normal);
}

// The launcher's first run in this turn, so that a sandbox this system
// cannot give shows up here once rather than as a failure of every command.
Result<void> probe_launcher(const fs::path& project, const SandboxSettings& settings) {
  exec::ProcessDescription d = exec::sandboxed_shell_command(project, "true", settings);
  platform::SpawnOptions o = exec::start_options(d);
  o.stderr_mode = platform::Stdio::pipe;
  o.stdout_mode = platform::Stdio::pipe;
  CancelToken never;
  auto done = platform::run_to_completion(o, kProbeLimit, never);
  std::string why;
  if (!done) {
    why = done.error().message;
  } else if (done->timed_out) {
    why = "the launcher did not answer";
  } else if (!done->status.success()) {
    why = std::string(base::trim(decode_lossy(done->err)));
    if (why.empty()) {
      why = done->status.code
                ? fmt::format("the launcher ended with exit code {}", *done->status.code)
                : fmt::format("the launcher was ended by signal {}", done->status.signal);
    }
  }
  if (why.empty()) return {};
  return fail(
      fmt::format("Could not prepare the sandbox for {}: {}", platform::path_text(project), why));
}

// The first line of a small file, without its line end.
std::optional<std::string> first_line(const fs::path& file) {
  auto text = platform::read_file_capped(file, 4096);
  if (!text) return std::nullopt;
  std::string line = text->substr(0, text->find('\n'));
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

std::optional<fs::path> real_path(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return r;
}

// The repository whose linked worktree `top` is, from its `.git` file: the
// file names `<repository>/worktrees/<name>`, whose `gitdir` file names
// this `.git` file back.
std::optional<fs::path> repository_of_worktree(const fs::path& top) {
  auto line = first_line(top / ".git");
  constexpr std::string_view kPrefix = "gitdir: ";
  if (!line || !line->starts_with(kPrefix)) return std::nullopt;
  fs::path named = platform::text_path(line->substr(kPrefix.size()));
  if (named.is_relative()) named = top / named;
  auto worktree = real_path(named);
  if (!worktree || worktree->parent_path().filename() != "worktrees") return std::nullopt;
  auto back = first_line(*worktree / "gitdir");
  if (!back) return std::nullopt;
  auto back_path = real_path(platform::text_path(*back));
  auto own = real_path(top / ".git");
  if (!back_path || !own || *back_path != *own) return std::nullopt;
  fs::path repository = worktree->parent_path().parent_path();
  if (!looks_like_git_folder(repository)) return std::nullopt;
  return repository;
}

// Whether `path` lies beneath (or is) one of `roots`, both as the folders
// they really name.
bool beneath_any(const std::vector<fs::path>& roots, const fs::path& path) {
  const fs::path real = resolved(path);
  for (const auto& root : roots) {
    if (path_inside(resolved(root), real)) return true;
  }
  return false;
}

// Pins every folder between `root` and `path` (both exclusive), when `path`
// lies beneath `root`.
void pin_folders_between(const fs::path& root, const fs::path& path, SandboxSettings& settings) {
  const fs::path rel = path.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return;
  fs::path at = root;
  for (auto it = rel.begin(); std::next(it) != rel.end(); ++it) {
    at /= *it;
    add_once(settings.pinned, at);
  }
}

// Keeps `path` read-only for commands, in its place: a folder that holds a
// mount can still be renamed and another one put in its place, so every
// folder between a writable root and `path` is pinned too, both on the way
// the path is spelled and on the way it really goes.
void keep_read_only(const fs::path& path, SandboxSettings& settings) {
  const fs::path spelled = path.lexically_normal();
  const fs::path real = resolved(spelled.parent_path()) / spelled.filename();
  for (const fs::path& root : settings.writable_roots) {
    pin_folders_between(root, spelled, settings);
    pin_folders_between(resolved(root), real, settings);
  }
  add_once(settings.read_only, spelled);
}

// Where a chain of links ends, also when the last target is missing.
fs::path link_end(fs::path p) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
    fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = (target.is_relative() ? p.parent_path() / target : target).lexically_normal();
  }
  return resolved(p);
}

// The git folder that `<root>/.git` links to, when it is a link to one. The
// `.git` folder of another working tree is not taken: a command could have
// made the link to reach that repository.
std::optional<fs::path> linked_git_folder(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(root / ".git", ec))) return std::nullopt;
  auto target = real_path(root / ".git");
  if (!target || !looks_like_git_folder(*target)) return std::nullopt;
  if (target->filename() == ".git" && target->parent_path() != resolved(root)) {
    return std::nullopt;
  }
  return target;
}

enum class Entry { folder, file };

// Makes a git folder's hooks folder or config file read-only for commands:
// the entry itself, so that it cannot be replaced, and, when it is a link,
// what the link leads to. A missing hooks folder is made. A missing link
// target beneath a writable root, where a command could make it later, is
// made too (a folder, or an empty file, which git reads as no settings);
// where that fails, the nearest entry on its way that exists is kept as it
// is instead, so that the target can never come to be.
Result<void> protect_entry(const fs::path& entry, Entry kind, SandboxSettings& settings) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(entry, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(access_error(entry, ec));
  if (!fs::exists(st)) {
    if (kind == Entry::file) return {};
    fs::create_directory(entry, ec);
    if (ec) return fail(error_code_text(ec));
    keep_read_only(entry, settings);
    return {};
  }
  keep_read_only(entry, settings);
  if (!fs::is_symlink(st)) return {};
  fs::path target = link_end(entry);
  if (!fs::exists(fs::symlink_status(target, ec))) {
    if (!beneath_any(settings.writable_roots, target)) return {};
    bool made = false;
    if (kind == Entry::folder) {
      fs::create_directories(target, ec);
      made = !ec;
    } else {
      made = platform::create_inside(target.parent_path(), target, "").has_value();
    }
    while (!made && target.has_relative_path() && !fs::exists(fs::symlink_status(target, ec))) {
      target = target.parent_path();
    }
  }
  keep_read_only(target, settings);
  return {};
}

}  // namespace

bool looks_like_git_folder(const fs::path& folder) {
  return is_file(folder / "HEAD") && is_dir(folder / "objects");
}

std::optional<fs::path> outside_git_folder(const fs::path& project) {
  // Walk up to the folder that holds the `.git` entry git would use; the
  // folders above the project are outside every writable root.
  for (fs::path top = project; !top.empty(); top = top.parent_path()) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(top / ".git", ec);
    if (!ec && fs::exists(st)) {
      if (fs::is_regular_file(st)) return repository_of_worktree(top);
      if (fs::is_directory(st) && top != project && looks_like_git_folder(top / ".git")) {
        return top / ".git";
      }
      return std::nullopt;  // the project's own folder, or a link
    }
    if (top == top.root_path()) break;
  }
  return std::nullopt;
}

std::string project_sid(const fs::path& project, PathStyle style) {
  std::string text = decode_lossy(platform::path_text(project));
  const std::string lower = style == PathStyle::windows ? lower_case(text) : std::move(text);
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(lower.data()),
                     lower.size());
  std::array<std::uint32_t, 4> n{};
  for (std::size_t i = 0; i < 16; ++i) n[i / 4] |= std::uint32_t{digest[i]} << (8 * (i % 4));
  return fmt::format("S-1-5-21-{}-{}-{}-{}", n[0], n[1], n[2], n[3]);
}

bool is_unsafe_sandbox_root(std::string_view folder, std::optional<std::string_view> profile,
                            PathStyle style) {
  SplitPath f = split_path(lower_case(decode_lossy(folder)), style);
  if (f.parts.empty()) return true;
  if (!profile) return false;
  SplitPath p = split_path(lower_case(decode_lossy(*profile)), style);
  // The profile itself, or a folder above it, would open the whole profile.
  if (f.root != p.root || f.parts.size() > p.parts.size()) return false;
  for (std::size_t i = 0; i < f.parts.size(); ++i) {
    if (f.parts[i] != p.parts[i]) return false;
  }
  return true;
}

Result<void> protect_git_folder(const fs::path& git_folder, SandboxSettings& settings) {
  add_once(settings.pinned, git_folder);
  TRY(protect_entry(git_folder / "hooks", Entry::folder, settings));
  TRY(protect_entry(git_folder / "config", Entry::file, settings));
  if (!kAclSandbox) return {};
  // The project's SID loses the right to write into them.
  TRY(platform::grant_folder_access(git_folder / "hooks", settings.sid, false,
                                    platform::kSandboxDeniedRights, true));
  if (is_file(git_folder / "config")) {
    TRY(platform::grant_folder_access(git_folder / "config", settings.sid, false,
                                      platform::kSandboxDeniedRights, false));
  }
  return {};
}

Result<SandboxSettings> prepare_sandbox(const fs::path& program, const fs::path& project,
                                        const std::vector<fs::path>& extra_folders,
                                        const std::vector<fs::path>& kept_folders) {
  const auto home = platform::environment_variable(kAclSandbox ? "USERPROFILE" : "HOME");
  const PathStyle style = kAclSandbox ? PathStyle::windows : PathStyle::posix;
  std::optional<std::string> profile;
  if (home) profile = platform::path_text(resolved(platform::text_path(*home)));
  // Every writable root is checked, as the folder it really names: the
  // extra folders come from git, which reads files inside the project that
  // earlier commands could rewrite.
  std::vector<fs::path> roots{project};
  roots.insert(roots.end(), extra_folders.begin(), extra_folders.end());
  for (const auto& root : roots) {
    if (is_unsafe_sandbox_root(platform::path_text(resolved(root)), profile, style)) {
      return fail(std::string(kUnsafeRootMessage));
    }
  }
  // A writable root never comes from a file that a sandboxed command could
  // have written (such as `.git/commondir`): an extra folder must lie inside
  // the project or be the git folder that the read-only files name.
  for (const auto& extra : extra_folders) {
    const auto real = real_path(extra);
    if (!real) continue;  // reported below as the folder that cannot be read
    const auto project_real = real_path(project).value_or(project);
    if (path_inside(project_real, *real)) continue;
    const auto trusted = outside_git_folder(project_real);
    if (trusted && real_path(*trusted) == real) continue;
    return fail(fmt::format("Could not prepare the sandbox for {}: {}", platform::path_text(extra),
                            kUntrustedFolderText));
  }
  auto abi = platform::landlock_abi();
  if (!kAclSandbox && (!abi || *abi < platform::kMinLandlockAbi)) {
    return fail(fmt::format(
        "The sandbox is not available on this system: it needs Landlock (version {} or later){}",
        platform::kMinLandlockAbi,
        abi ? fmt::format(", and this system has version {}", *abi) : ": " + abi.error().message));
  }

  SandboxSettings settings;
  settings.program = program;
  settings.sid =
      project_sid(project, platform::kFileNamesIgnoreCase ? PathStyle::windows : PathStyle::posix);
  // A folder of the person's own: a fixed name in the shared temporary
  // folder could be taken by another user first.
  const fs::path temp_base = TRY(platform::user_runtime_dir());
  settings.temp_dir = temp_base / "tarnix-sandbox" / platform::text_path(settings.sid.substr(9));
  TRY(platform::create_sandbox_temp_dir(settings.temp_dir));

  roots.insert(roots.begin() + 1, settings.temp_dir);
  std::error_code ec;
  for (const auto& given : roots) {
    const fs::path root = fs::absolute(given, ec).lexically_normal();
    [[maybe_unused]] auto st = fs::status(root, ec);
    if (ec) return fail(access_error(root, ec));
    add_once(settings.writable_roots, root);
  }
  // The project's `.git` may be a link to its git folder, which git must
  // then be able to write as it writes a `.git` folder inside the project.
  const fs::path project_root = settings.writable_roots.front();
  if (const auto linked = linked_git_folder(project_root);
      linked && !beneath_any(settings.writable_roots, *linked) &&
      !is_unsafe_sandbox_root(platform::path_text(*linked), profile, style)) {
    add_once(settings.writable_roots, *linked);
  }

  const std::vector<fs::path> writable = settings.writable_roots;
  for (const fs::path& root : writable) {
    if (kAclSandbox) {
      TRY(platform::grant_folder_access(root, settings.sid, true, platform::kSandboxWriteRights,
                                        true));
    }
    std::error_code git_ec;
    const fs::file_status git_entry = fs::symlink_status(root / ".git", git_ec);
    if (fs::is_symlink(git_entry)) {
      // The link itself stays: replaced, it would lead git to hooks that a
      // command planted. Its git folder is protected like a `.git` folder.
      keep_read_only(root / ".git", settings);
      if (const auto linked = linked_git_folder(root);
          linked && root == project_root && beneath_any(settings.writable_roots, *linked)) {
        TRY(protect_git_folder(*linked, settings));
      }
    } else if (fs::is_directory(git_entry)) {
      TRY(protect_git_folder(root / ".git", settings));
    } else if (fs::exists(git_entry)) {
      // A linked worktree's pointer to its git folder: redirected, it would
      // lead git to hooks that a command planted.
      keep_read_only(root / ".git", settings);
    }
    if (looks_like_git_folder(root)) {
      TRY(protect_git_folder(root, settings));
    }
  }

  // The person's own folders (the data folder, whose hook file needs no
  // trust) stay read-only wherever a writable root holds them. One that is
  // missing is made first, since a command could otherwise make it.
  for (const fs::path& kept : kept_folders) {
    if (!beneath_any(settings.writable_roots, resolved(kept))) continue;
    TRY(platform::create_private_dir(kept));
    keep_read_only(kept, settings);
    keep_read_only(resolved(kept), settings);
    if (kAclSandbox) {
      TRY(platform::grant_folder_access(kept, settings.sid, false, platform::kSandboxDeniedRights,
                                        true));
    }
  }

  // The Windows launcher needs nothing beyond the prepared folders.
  if (!kAclSandbox) TRY(probe_launcher(project, settings));
  return settings;
}

}  // namespace tarnix::sandbox
