#include "session/session_store.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/ascii.hpp"
#include "json/node.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/system_rules.hpp"

namespace fs = std::filesystem;

namespace tarnix::session {
namespace {

using base::is_ascii_alnum;

constexpr std::string_view kUnknown = "Unknown session.";
constexpr std::string_view kDamaged = "This session file is damaged.";
constexpr std::string_view kExtension = ".json";
constexpr std::size_t kListThreads = 16;
constexpr std::size_t kFilesPerThread = 8;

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
  return dir / platform::text_path(std::string(id) + std::string(kExtension));
}

std::vector<Head> list_sessions(const fs::path& dir, TaskPool* pool) {
  // Saves that were ended before their rename left temporary files.
  platform::remove_stale_temp_files(dir);
  std::vector<Head> heads;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return heads;
  std::vector<std::pair<fs::path, std::string>> files;  // path, id
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto id = id_from_file_name(platform::path_text(it->path().filename()));
    if (id) files.emplace_back(it->path(), std::move(*id));
  }
  // The files are read and checked by a few threads at once; each reads
  // one file at a time and keeps what it found at the file's place.
  std::vector<std::optional<Head>> found(files.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
      const auto bytes = platform::read_file(files[i].first);
      if (!bytes) continue;
      // Only sessions that would load are listed: a file that is a valid
      // list entry but not a valid session would be offered and then refused.
      const auto node = json::parse(*bytes);
      if (!node) continue;
      auto head = read_head(*node);
      if (!head || !read_session(*node)) continue;
      // The file's name is the session's id, whatever the file says inside.
      head->id = std::move(files[i].second);
      found[i] = std::move(*head);
    }
  };
  {
    const std::size_t threads = std::min<std::size_t>(
        kListThreads,
        std::max<std::size_t>(1, std::min<std::size_t>(std::thread::hardware_concurrency(),
                                                       files.size() / kFilesPerThread)));
    // The calling thread reads too, so a busy pool, or none, only slows
    // the listing down.
    std::vector<std::future<void>> helpers;
    if (pool != nullptr) {
      for (std::size_t t = 1; t < threads; ++t) helpers.push_back(pool->submit(work));
    }
    work();
    for (auto& helper : helpers) helper.wait();
  }
  for (auto& head : found)
    if (head) heads.push_back(std::move(*head));
  std::stable_sort(heads.begin(), heads.end(),
                   [](const Head& a, const Head& b) { return a.updated > b.updated; });
  return heads;
}

Result<Session> load_session(const fs::path& dir, std::string_view id) {
  auto path = TRY(session_file_path(dir, id));
  auto bytes = platform::read_file(path);
  if (!bytes) return fail(std::string(kUnknown));
  auto session = read_session(*bytes);
  if (!session) return fail(std::string(kDamaged));
  // Saved again, it goes back to the file it came from.
  session->id = std::string(id);
  repair_unanswered_tool_calls(*session);
  return session;
}

Result<void> save_session(const fs::path& dir, const Session& session) {
  auto path = TRY(session_file_path(dir, session.id));
  TRY(platform::create_private_dir(dir));
  return platform::write_file_atomic(path, session_to_compact(session), 0600);
}

Result<void> delete_session(const fs::path& dir, std::string_view id) {
  return platform::remove_file(TRY(session_file_path(dir, id)));
}

void repair_unanswered_tool_calls(Session& session) {
  auto& messages = session.messages;
  // Each calling message and the run of tool messages after it form a
  // block; the answers that are missing go after the block. A call counts
  // as answered by a tool message later in the block or by an answer
  // already added, as when answers are inserted one by one.
  std::vector<Message> out;
  out.reserve(messages.size());
  std::unordered_map<std::string, std::size_t> later;  // answers after the current message
  for (std::size_t i = 0; i < messages.size();) {
    if (messages[i].tool_calls.empty()) {
      out.push_back(std::move(messages[i++]));
      continue;
    }
    std::size_t end = i + 1;
    while (end < messages.size() && messages[end].role == "tool") ++end;
    later.clear();
    for (std::size_t k = i + 1; k < end; ++k)
      if (messages[k].tool_call_id) ++later[*messages[k].tool_call_id];
    std::vector<Message> added;
    for (std::size_t k = i; k < end; ++k) {
      if (k > i && messages[k].tool_call_id) --later[*messages[k].tool_call_id];
      if (messages[k].tool_calls.empty()) continue;
      for (auto& id : tool_call_ids(messages[k].tool_calls)) {
        auto& count = later[id];
        if (count > 0) continue;
        ++count;
        Message answer;
        answer.role = "tool";
        answer.content = std::string(kInterruptedCallText);
        answer.tool_call_id = std::move(id);
        added.push_back(std::move(answer));
      }
    }
    for (std::size_t k = i; k < end; ++k) out.push_back(std::move(messages[k]));
    for (auto& answer : added) out.push_back(std::move(answer));
    i = end;
  }
  messages = std::move(out);
}

}  // namespace tarnix::session
