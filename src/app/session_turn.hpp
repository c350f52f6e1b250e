#pragma once
// A session turn: one run of the agent core for one session, either the
// answer to a message the person sent (send_message) or a compaction of the
// conversation (session_compact). Both commands check and prepare the turn
// at once (begin_session_turn), answer with the session id, and leave the
// work to a thread of its own (run_session_turn), which prepares the project
// through the turn set-up both programs share, runs the turn, saves the
// session and sends `end`. At most one turn runs per session.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "app/events.hpp"
#include "base/error.hpp"
#include "session/front_end_records.hpp"
#include "session/session_record.hpp"

namespace tarnix::app {

// What the person sent; a compaction has none.
struct UserInput {
  std::string display;  // shown in the transcript and the source of the title
  std::string prompt;   // sent to the model
  std::vector<session::Attachment> attachments;
};

struct TurnInput {
  std::shared_ptr<App> app;
  std::shared_ptr<EventSink> events;
  session::Session session;  // loaded, or new
  std::string model;
  std::optional<UserInput> input;
  session::Mode mode = session::Mode::Ask;
};

// Checks and prepares the turn, stores the session and starts the turn on a
// thread of its own; gives the session id. Fails with "signed_out" without a
// stored key, kBusyText while a turn of the session runs, or the text of the
// project folder, a poisoned lock or the save. Never waits.
Result<std::string> begin_session_turn(TurnInput input);

// The handlers of the command table's rows of the same names.
namespace handlers {
Answer send_message(CommandContext& c);
Answer session_compact(CommandContext& c);
}  // namespace handlers

}  // namespace tarnix::app
