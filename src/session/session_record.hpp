#pragma once
// A saved session and the records inside it, with their file form: compact
// JSON, keys in declaration order, every key always written.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "json/node.hpp"
#include "json/writer.hpp"
#include "session/message.hpp"
#include "session/transcript.hpp"

namespace tarnix::session {

// One change of one file.
struct Change {
  std::string path;
  std::optional<std::string> before;  // none: the file did not exist
  std::string after;
  bool operator==(const Change&) const = default;
};

// The file changes of one turn, in the order they were made.
struct TurnChanges {
  std::vector<Change> changes;
  bool operator==(const TurnChanges&) const = default;
};

struct Totals {
  uint64_t input_tokens = 0;   // "inputTokens"
  uint64_t output_tokens = 0;  // "outputTokens"
  double charge_usd = 0;       // "chargeUsd"; a non-finite value is stored as 0
  bool operator==(const Totals&) const = default;
};

struct Todo {
  std::string content;
  std::string status;  // "pending", "in_progress", "completed" or any other text
  bool operator==(const Todo&) const = default;
};

struct Session {
  std::string id;
  std::string title;
  std::string project;
  std::string model;
  uint64_t created = 0;  // Unix milliseconds
  uint64_t updated = 0;  // Unix milliseconds
  std::vector<Message> messages;
  std::vector<Item> transcript;
  std::vector<Todo> todos;
  std::vector<TurnChanges> checkpoints;  // oldest first
  Totals totals;
  bool operator==(const Session&) const = default;
};

// The entry of the session list.
struct Head {
  std::string id;
  std::string title;
  std::string project;
  uint64_t updated = 0;
  bool operator==(const Head&) const = default;
};

inline constexpr size_t kMaxTitleChars = 70;
inline constexpr size_t kMaxCheckpoints = 20;

// A new, unsaved session: a random version-4 id (32 lower-case hex digits),
// empty title, `created` and `updated` from two clock readings.
Session new_session(std::string_view project, std::string_view model);

// The first line of a displayed text (a trailing CR removed), cut to
// kMaxTitleChars characters.
std::string title_from_display(std::string_view display);
// Sets the title from the displayed text while the title is empty.
void apply_title_rule(Session& s, std::string_view display);
// Appends a turn's changes (nothing when there are none), keeping the
// kMaxCheckpoints newest.
void add_checkpoint(Session& s, TurnChanges changes);

// Compact field-order text.
void write_session(json::Writer& w, const Session& s);
std::string session_to_compact(const Session& s);
void write_head(json::Writer& w, const Head& h);
std::string head_to_compact(const Head& h);
void write_totals(json::Writer& w, const Totals& t);
void write_todo(json::Writer& w, const Todo& t);

// In-memory values (keys ascending).
nlohmann::json head_to_json(const Head& h);
nlohmann::json todo_to_json(const Todo& t);
nlohmann::json totals_to_json(const Totals& t);

// Readers of a whole session file's bytes, or of its parsed tree.
Result<Session> read_session(std::string_view bytes);
Result<Head> read_head(std::string_view bytes);
Result<Session> read_session(const json::Node& node);
Result<Head> read_head(const json::Node& node);
// A Todo inside a session file (object or array form).
Result<Todo> read_todo(const json::Node& node);
// A Todo from an already parsed value: an object with string `content` and
// `status`; other keys ignored.
Result<Todo> read_todo(const nlohmann::json& value);

}  // namespace tarnix::session
