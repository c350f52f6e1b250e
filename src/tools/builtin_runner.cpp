#include "tools/builtin_runner.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/overloaded.hpp"
#include "base/utf8.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/unicode.hpp"
#include "session/project_paths.hpp"
#include "tools/command_tools.hpp"
#include "tools/file_search.hpp"
#include "tools/skill_tool.hpp"
#include "tools/text_files.hpp"
#include "tools/web_fetch.hpp"

namespace tarnix::tools {
namespace {

namespace fs = std::filesystem;

ToolRunResult failed(std::string output) {
  return ToolRunResult{std::move(output), false, {}};
}
ToolRunResult succeeded(std::string output) {
  return ToolRunResult{std::move(output), true, {}};
}

// Lines end at "\n" (a "\r" before it is dropped); a last piece without "\n"
// is a line when it is not empty and keeps its "\r".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

ToolRunResult read_file(const action::ReadFile& a, const ToolContext& context) {
  const std::string display = session::project_relative_path(context.project, a.path);
  auto text = read_project_text_file(context.project, a.path, display);
  if (!text) return failed(text.error().message);
  remember_read_file(context, a.path);

  const std::vector<std::string_view> lines = split_lines(*text);
  const std::uint64_t total = lines.size();
  if (total == 0) return succeeded("(empty file)");

  const std::uint64_t skip = a.offset - 1;
  std::string out;
  std::uint64_t shown = 0;
  for (std::uint64_t i = skip; i < total && shown < a.limit; ++i) {
    std::string piece = fmt::format("{}\t{}\n", i + 1, lines[i]);
    if (out.size() + piece.size() > kReadOutputLimit) {
      if (shown == 0) {
        // A line too long for one answer is shown cut, so that reading can go
        // on past it instead of asking for the same offset again.
        const std::string prefix = fmt::format("{}\t", i + 1);
        const std::string marker = fmt::format("\n[the rest of line {} is not shown]\n", i + 1);
        out = prefix;
        out += base::cut_bytes(lines[i], kReadOutputLimit - prefix.size() - marker.size());
        out += marker;
        ++shown;
      }
      break;
    }
    out += piece;
    ++shown;
  }
  if (skip < total && skip + shown < total) {
    out += fmt::format("[{} lines in total; continue with offset {}]", total, a.offset + shown);
  }
  return succeeded(std::move(out));
}

ToolRunResult list_dir(const action::ListDir& a, const ToolContext& context) {
  struct Entry {
    std::string name;
    std::string key;
    bool folder = false;
  };
  // Read through the folder's own descriptor, opened beneath the project
  // without following a link, so a folder swapped for a link since the
  // check is not listed.
  auto listed_entries = platform::list_inside(context.project, a.path);
  if (!listed_entries) return failed("Cannot list the folder: " + listed_entries.error().message);
  std::vector<Entry> entries;
  for (auto& e : *listed_entries) {
    std::string name = base::decode_lossy(e.name);
    std::string key = lower_case(name);
    entries.push_back(Entry{std::move(name), std::move(key), e.folder});
  }
  if (entries.empty()) return succeeded("(empty folder)");
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) {
    if (x.folder != y.folder) return x.folder;
    return x.key < y.key;
  });
  std::string out;
  const std::size_t listed = std::min(entries.size(), kListEntryLimit);
  for (std::size_t i = 0; i < listed; ++i) {
    if (i > 0) out += '\n';
    out += entries[i].name;
    if (entries[i].folder) out += '/';
  }
  if (entries.size() > listed) out += fmt::format("\n[{} more not shown]", entries.size() - listed);
  return succeeded(std::move(out));
}

ToolRunResult write_file(const action::WriteFile& a, const ToolContext& context) {
  const std::string display = session::project_relative_path(context.project, a.path);
  std::lock_guard<std::mutex> held(context.write_lock);

  auto resolved = session::resolve_project_path(context.project, display);
  if (!resolved || *resolved != a.path)
    return failed(fmt::format("{} changed on disk. Try again.", display));

  // Every step below opens beneath the project folder without following a
  // link, so a link or a folder swapped in since the check cannot send the
  // write elsewhere.
  const auto changed_since_read = [&] {
    return failed(fmt::format("{} changed on disk since it was read. Read it again.", display));
  };
  if (a.before) {
    // A file that can no longer be read as text has changed too.
    auto current = read_project_text_file(context.project, a.path, display);
    if (!current || *current != *a.before) return changed_since_read();
  }

  if (auto made = platform::create_folders_inside(context.project, a.path.parent_path()); !made) {
    return failed("Cannot create the folder: " + made.error().message);
  }
  if (a.before) {
    // An existing file is emptied and rewritten in place: it keeps its mode,
    // owner, hard links and attributes, and a file the person may not write
    // stays as it is.
    if (auto written = platform::write_inside(context.project, a.path, a.text); !written) {
      return failed(fmt::format("Cannot write {}: {}", display, written.error().message));
    }
  } else if (auto created = platform::create_inside(context.project, a.path, a.text); !created) {
    // A new file is made only where nothing is: whatever appeared there
    // since the call was prepared stays as it is.
    if (created.error().code == platform::kFileExists) return changed_since_read();
    return failed(fmt::format("Cannot write {}: {}", display, created.error().message));
  }
  remember_read_file(context, a.path);
  return ToolRunResult{fmt::format("{} {}.", a.before ? "Updated" : "Created", display), true,
                       session::Change{display, a.before, a.text}};
}

ToolRunResult from_result(Result<std::string> result) {
  if (!result) return failed(std::move(result.error().message));
  return succeeded(std::move(*result));
}

// Blocking file-system work runs on the shared pool, so that it does not
// hold up the calling task, and is waited for here; without a pool it runs on
// the calling thread. Nothing it throws leaves the call.
template <class Work>
ToolRunResult on_pool(TaskPool* pool, Work work, std::string_view what) {
  try {
    if (!pool) return work();
    return pool->submit(std::move(work)).get();
  } catch (const std::exception& e) {
    return failed(fmt::format("The {} failed: {}", what, e.what()));
  }
}

ToolRunResult search(const action::SearchFiles& a, const ToolContext& context,
                     const CancelToken& cancel, TaskPool* pool) {
  return on_pool(
      pool, [&] { return from_result(run_search(context.project, a, cancel, pool)); }, "search");
}

}  // namespace

ToolRunResult run_builtin_tool(const ToolAction& action, const ToolContext& context,
                               const CancelToken& cancel) {
  TaskPool* pool = context.pool.get();
  return std::visit(
      Overloaded{
          [&](const action::ReadFile& a) { return read_file(a, context); },
          [&](const action::ListDir& a) {
            return on_pool(
                pool, [&] { return list_dir(a, context); }, "listing");
          },
          [&](const action::WriteFile& a) { return write_file(a, context); },
          [&](const action::GlobFiles& a) {
            return on_pool(
                pool, [&] { return from_result(run_glob(context.project, a, pool)); }, "listing");
          },
          [&](const action::SearchFiles& a) { return search(a, context, cancel, pool); },
          [&](const action::RunCommand& a) { return run_command_tool(a, context, cancel); },
          [&](const action::ProcessOutput& a) { return process_output_tool(a, context, cancel); },
          [&](const action::ProcessInput& a) { return process_input_tool(a, context); },
          [&](const action::ProcessKill& a) { return process_kill_tool(a, context); },
          [&](const action::ReadSkill& a) {
            auto [output, ok] = skill_tool_result(context.skills, a.name, a.file);
            return ToolRunResult{std::move(output), ok, {}};
          },
          [&](const action::WebFetch& a) {
            WebFetchOptions options;
            options.pool = pool;
            auto [output, ok] = web_fetch(a, cancel, options);
            return ToolRunResult{std::move(output), ok, {}};
          },
      },
      action);
}

}  // namespace tarnix::tools
