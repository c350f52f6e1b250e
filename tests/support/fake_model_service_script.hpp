#pragma once
// The fake model service's script, compiled: what each reply writes and when,
// the chat rules and the fixed reply sequences, read from the script's JSON
// (its form is described in fake_model_service.hpp). Reading checks every key
// and throws std::invalid_argument naming the place of a fault.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_model_service_matching.hpp"

namespace tarnix::testing::fake {

using json = nlohmann::json;
using Ms = std::chrono::milliseconds;

// Throws std::invalid_argument "where: what" (just "what" when where is empty).
[[noreturn]] void bad(const std::string& where, const std::string& what);

// A JSON value written compact, bad UTF-8 replaced.
std::string dump(const json& v);

// One thing a stream does: write bytes (in pieces), pause, or cut the connection.
struct Step {
  enum class Kind { Write, Pause, Cut } kind = Kind::Write;
  std::string bytes;
  std::vector<size_t> split_at;
  std::optional<Ms> pause;  // Pause: nullopt waits until the service stops
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type;
  std::string body;
  bool stream = false;
  std::vector<Step> steps;
  size_t write_bytes = 0;
  Ms write_gap{0};
  bool hold = false;  // wait before the status line
  std::optional<Ms> hold_for;
};
using ReplyPtr = std::shared_ptr<const Reply>;

struct Rule {
  Match match;
  std::optional<uint64_t> times_left;
  ReplyPtr reply;
};

struct Sequence {
  std::vector<ReplyPtr> replies;
  size_t next = 0;
  ReplyPtr take() {
    ReplyPtr r = replies[std::min(next, replies.size() - 1)];
    if (next < replies.size()) ++next;
    return r;
  }
};

// The whole script: the chat rules and the replies of the fixed endpoints.
struct Script {
  std::vector<Rule> rules;
  Sequence models, usage, connect_start, connect_poll;
};

// A script object; keys it leaves out take their defaults.
Script read_script(const json& script);
// One chat rule, `where` naming it in errors.
Rule read_rule(const json& r, const std::string& where);

// Whether a string S in a reply list stands for {"body":{"status":S}}, as in "connect_poll".
enum class StatusShorthand : bool { No, Yes };

// A reply or a list of replies.
Sequence read_sequence(const json& v, const std::string& where, StatusShorthand shorthand);

}  // namespace tarnix::testing::fake
