#include "session/session_store.hpp"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "base/os_error.hpp"
#include "platform/files.hpp"

namespace fs = std::filesystem;

namespace tarnix::session {
namespace {

constexpr std::string_view kUnknown = "Unknown session.";
constexpr std::string_view kDamaged = "This session file is damaged.";
constexpr std::string_view kExtension = ".json";

bool is_ascii_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The id a folder entry's name gives: `{id}.json`, with `json` in lower case.
std::optional<std::string> id_from_file_name(const std::string& name) {
  if (name.size() <= kExtension.size() || !name.ends_with(kExtension)) return std::nullopt;
  std::string id = name.substr(0, name.size() - kExtension.size());
  if (!is_valid_session_id(id)) return std::nullopt;
  return id;
}

}  // namespace

bool is_valid_session_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), is_ascii_alnum);
}

Result<fs::path> session_file_path(const fs::path& dir, std::string_view id) {
  if (!is_valid_session_id(id)) return fail(std::string(kUnknown));
  return dir / (std::string(id) + std::string(kExtension));
}

std::vector<Head> list_sessions(const fs::path& dir) {
  // Saves that were ended before their rename left temporary files.
  platform::remove_stale_temp_files(dir);
  std::vector<Head> heads;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return heads;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto id = id_from_file_name(it->path().filename().string());
    if (!id) continue;
    auto bytes = platform::read_file(it->path());
    if (!bytes) continue;
    // Only sessions that would load are listed: a file that is a valid list
    // entry but not a valid session would be offered and then refused.
    auto head = read_head(*bytes);
    if (!head || !read_session(*bytes)) continue;
    // The file's name is the session's id, whatever the file says inside.
    head->id = std::move(*id);
    heads.push_back(std::move(*head));
  }
  std::stable_sort(heads.begin(), heads.end(),
                   [](const Head& a, const Head& b) { return a.updated > b.updated; });
  return heads;
}

Result<Session> load_session(const fs::path& dir, std::string_view id) {
  auto path = session_file_path(dir, id);
  if (!path) return fail(path.error());
  auto bytes = platform::read_file(*path);
  if (!bytes) return fail(std::string(kUnknown));
  auto session = read_session(*bytes);
  if (!session) return fail(std::string(kDamaged));
  // Saved again, it goes back to the file it came from.
  session->id = std::string(id);
  repair_unanswered_tool_calls(*session);
  return session;
}

Result<void> save_session(const fs::path& dir, const Session& session) {
  auto path = session_file_path(dir, session.id);
  if (!path) return fail(path.error());
  if (auto r = platform::create_private_dir(dir); !r) return r;
  return platform::write_file_atomic(*path, session_to_compact(session), 0600);
}

Result<void> delete_session(const fs::path& dir, std::string_view id) {
  auto path = session_file_path(dir, id);
  if (!path) return fail(path.error());
  return platform::remove_file(*path);
}

void repair_unanswered_tool_calls(Session& session) {
  auto& messages = session.messages;
  for (size_t i = 0; i < messages.size(); ++i) {
    if (messages[i].tool_calls.empty()) continue;
    const std::vector<std::string> ids = tool_call_ids(messages[i].tool_calls);
    size_t run_end = i + 1;
    while (run_end < messages.size() && messages[run_end].role == "tool") ++run_end;
    for (const auto& id : ids) {
      const bool answered =
          std::any_of(messages.begin() + static_cast<std::ptrdiff_t>(i + 1),
                      messages.begin() + static_cast<std::ptrdiff_t>(run_end),
                      [&](const Message& m) { return m.tool_call_id && *m.tool_call_id == id; });
      if (answered) continue;
      Message answer;
      answer.role = "tool";
      answer.content = std::string(kInterruptedCallText);
      answer.tool_call_id = id;
      messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(run_end), std::move(answer));
      ++run_end;
    }
  }
}

}  // namespace tarnix::session
