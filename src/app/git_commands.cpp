#include "app/git_commands.hpp"

#include <system_error>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "extensions/plugins.hpp"
#include "git/runner.hpp"
#include "git/worktrees.hpp"
#include "host/turn_setup.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/system_rules.hpp"
#include "session/project_paths.hpp"
#include "tools/diff.hpp"

namespace fs = std::filesystem;

namespace tarnix::app {

namespace {

constexpr std::string_view kNoCommitsYet = "No commits yet on ";

// While the person's sandbox setting is on, the program's own git runs for
// the project are confined like the model's commands: what a repository
// configures (a file system monitor, filters, diff drivers, hooks) may have
// been planted by one of them. `also_writable` (folders of the program's own
// making, such as a new worktree) is writable besides the project's roots.
// Where the sandbox cannot be prepared, git does not run: the preparation's
// text is the command's answer.
Result<std::optional<exec::SandboxSettings>> git_sandbox(
    const App& app, const fs::path& folder, const std::vector<fs::path>& also_writable = {}) {
  if (!current_settings(app).sandbox) return std::optional<exec::SandboxSettings>();
  auto prepared = TRY(host::prepare_project_sandbox(folder, app.data_dir()));
  for (const auto& extra : also_writable) prepared.writable_roots.push_back(extra);
  return std::optional<exec::SandboxSettings>(std::move(prepared));
}

const exec::SandboxSettings* confined(const std::optional<exec::SandboxSettings>& sandbox) {
  return sandbox ? &*sandbox : nullptr;
}

std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

}  // namespace

GitStatus parse_git_status(std::string_view porcelain) {
  GitStatus status;
  status.repo = true;
  while (!porcelain.empty()) {
    const std::size_t end = porcelain.find('\n');
    std::string_view line = porcelain.substr(0, end);
    porcelain.remove_prefix(end == std::string_view::npos ? porcelain.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() < 3) continue;
    if (line.starts_with("## ")) {
      std::string_view branch = line.substr(3);
      branch = branch.substr(0, branch.find("..."));
      while (branch.starts_with(kNoCommitsYet)) branch.remove_prefix(kNoCommitsYet.size());
      status.branch = std::string(branch);
      continue;
    }
    if (line.size() == 3 || status.files.size() >= kGitStatusFileLimit) continue;
    status.files.push_back(
        {std::string(trim(line.substr(0, 2))), std::string(strip_quotes(line.substr(3)))});
  }
  return status;
}

nlohmann::json git_status_to_json(const GitStatus& status) {
  nlohmann::json files = nlohmann::json::array();
  for (const GitFile& file : status.files) {
    files.push_back({{"path", file.path}, {"state", file.state}});
  }
  return {{"branch", status.branch}, {"files", std::move(files)}, {"repo", status.repo}};
}

std::string worktree_slug(std::string_view name) {
  // The same cleaning as a plugin's folder name, on at most
  // kWorktreeNameCharLimit characters.
  return extensions::plugin_slug(cut_chars(trim(name), kWorktreeNameCharLimit)).value_or("");
}

namespace {

nlohmann::json worktrees_to_json(const std::vector<git::Worktree>& worktrees) {
  nlohmann::json out = nlohmann::json::array();
  for (const git::Worktree& w : worktrees) {
    out.push_back({{"branch", w.branch}, {"ours", w.ours}, {"path", w.path}});
  }
  return out;
}

}  // namespace

namespace handlers {

// Outside a repository, and when git is missing, the status says so and
// nothing is rejected (only a sandbox that cannot be prepared is).
Answer git_status(CommandContext& c) {
  auto folder = session::open_project_folder(c.args.text("project"));
  if (!folder) return reject(folder.error().message);
  const auto sandbox = git_sandbox(c.app, *folder);
  if (!sandbox) return reject(sandbox.error().message);
  auto output = git::run_git(*folder, git::status_arguments(), confined(*sandbox));
  const GitStatus status = output ? parse_git_status(*output) : GitStatus{};
  return JsonText::value({{"status", git_status_to_json(status)},
                          {"worktrees", worktrees_to_json(git::list_worktrees(
                                            c.app.data_dir(), *folder, confined(*sandbox)))}});
}

// A tracked file against the last commit (its staged content when there is
// none yet), the end of a long diff kept; an untracked text file as wholly
// added.
Answer git_diff(CommandContext& c) {
  auto folder = session::open_project_folder(c.args.text("project"));
  if (!folder) return reject(folder.error().message);
  const std::string& path = c.args.text("path");
  const auto sandbox = git_sandbox(c.app, *folder);
  if (!sandbox) return reject(sandbox.error().message);
  const exec::SandboxSettings* settings = confined(*sandbox);
  if (git::run_git(*folder, git::tracked_arguments(path), settings)) {
    const git::HasCommit has_commit = git::run_git(*folder, git::has_commit_arguments(), settings)
                                          ? git::HasCommit::Yes
                                          : git::HasCommit::No;
    auto diff = git::run_git(*folder, git::diff_arguments(path, has_commit), settings);
    if (!diff) return reject(diff.error().message);
    return JsonText::string(keep_tail(*diff, kGitDiffByteLimit));
  }
  auto file = session::resolve_project_path(*folder, path);
  if (!file) return reject(file.error().message);
  auto text = platform::read_file(*file);
  if (!text || !is_valid_utf8(*text)) return reject(kNotTextText);
  return JsonText::string(tools::diff_text(path, "", *text).diff);
}

// Stages every change and commits it with the message, trimmed.
Answer git_commit(CommandContext& c) {
  auto folder = session::open_project_folder(c.args.text("project"));
  if (!folder) return reject(folder.error().message);
  const std::string_view message = trim(c.args.text("message"));
  if (message.empty()) return reject(kNoCommitMessageText);
  const auto sandbox = git_sandbox(c.app, *folder);
  if (!sandbox) return reject(sandbox.error().message);
  if (auto added = git::run_git(*folder, git::add_all_arguments(), confined(*sandbox)); !added) {
    return reject(added.error().message);
  }
  auto committed = git::run_git(*folder, git::commit_arguments(message), confined(*sandbox));
  if (!committed) return reject(committed.error().message);
  return JsonText::string(*committed);
}

// A new worktree in the worktrees folder, named after the project folder and
// the cleaned name, on a new branch; answers its folder.
Answer worktree_add(CommandContext& c) {
  auto folder = session::open_project_folder(c.args.text("project"));
  if (!folder) return reject(folder.error().message);
  const std::string slug = worktree_slug(c.args.text("name"));
  if (slug.empty()) return reject(kNoWorktreeNameText);
  const std::string project_name = decode_lossy(folder->filename().native());

  const fs::path worktrees = c.app.data_dir() / "worktrees";
  if (auto made = platform::create_private_dir(worktrees); !made) {
    return reject(made.error().message);
  }
  const fs::path target = worktrees / fmt::format("{}-{}", project_name, slug);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) return reject(kWorktreeExistsText);

  auto arguments = git::worktree_add_arguments("tarnix/" + slug, target.native());
  if (!arguments) return reject(arguments.error().message);
  std::optional<exec::SandboxSettings> sandbox;
  if (current_settings(c.app).sandbox) {
    // Confined, git may write only the new folder besides the project's
    // roots; the folder must exist for that, and git fills an empty one.
    if (!fs::create_directory(target, ec)) {
      return reject(ec ? error_code_text(ec) : std::string(kWorktreeExistsText));
    }
    auto prepared = git_sandbox(c.app, *folder, {target});
    if (!prepared) {
      fs::remove(target, ec);
      return reject(prepared.error().message);
    }
    sandbox = std::move(*prepared);
  }
  if (auto added = git::run_git(*folder, *arguments, confined(sandbox)); !added) {
    fs::remove(target, ec);  // only when git left it empty
    return reject(added.error().message);
  }
  return JsonText::string(decode_lossy(target.native()));
}

// Removes a worktree of the project that this program made, named exactly
// as git lists it; git keeps one that holds changes. Its branch stays.
Answer worktree_remove(CommandContext& c) {
  auto folder = session::open_project_folder(c.args.text("project"));
  if (!folder) return reject(folder.error().message);
  const std::string& path = c.args.text("path");
  bool ours = false;
  const auto listing = git_sandbox(c.app, *folder);
  if (!listing) return reject(listing.error().message);
  for (const git::Worktree& w :
       git::list_worktrees(c.app.data_dir(), *folder, confined(*listing))) {
    if (w.ours && w.path == path) ours = true;
  }
  if (!ours) return reject(kNotOurWorktreeText);
  // Removing the folder writes the worktrees folder that holds it.
  const auto sandbox = git_sandbox(c.app, *folder, {platform::text_path(path).parent_path()});
  if (!sandbox) return reject(sandbox.error().message);
  if (auto removed =
          git::run_git(*folder, git::worktree_remove_arguments(path), confined(*sandbox));
      !removed) {
    return reject(removed.error().message);
  }
  return JsonText::null();
}

}  // namespace handlers

}  // namespace tarnix::app
