#pragma once
// A turn-loop fixture: a model client that answers from a script, and the
// session and token of one turn.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "agent/turn_loop.hpp"
#include "agent_fixture.hpp"

namespace tarnix::agent::testing {

// Answers requests from a script; each step may stream text first and may
// act on the token.
class ScriptedClient : public api::ModelClient {
 public:
  struct Step {
    std::vector<std::string> pieces;
    api::ApiResult<api::ModelReply> reply;
    bool cancel_first = false;  // sets the token before answering
  };
  api::ApiResult<api::ModelReply> stream(const api::ChatRequest& request,
                                         const api::OutputSink& sink,
                                         const CancelToken& cancel) override {
    std::lock_guard<std::mutex> held(mutex_);
    requests.push_back(request);
    if (steps.empty())
      return repeat ? repeat() : api::ModelReply{"fallback", {}, "stop", "m", 0, 0, 0};
    Step step = steps.front();
    steps.erase(steps.begin());
    for (const auto& piece : step.pieces) sink(api::OutputKind::text, piece);
    if (step.cancel_first) cancel.cancel();
    return step.reply;
  }
  std::vector<Step> steps;
  std::function<api::ApiResult<api::ModelReply>()> repeat;  // after the script ran out
  std::vector<api::ChatRequest> requests;

 private:
  std::mutex mutex_;
};

inline api::ModelReply answer(std::string content, std::vector<session::ToolCall> calls = {},
                              std::string finish = "stop") {
  return api::ModelReply{
      std::move(content), std::move(calls), std::move(finish), "m-1", 10, 5, 0.25};
}

struct LoopFixture : AgentFixture {
  std::shared_ptr<ScriptedClient> client = std::make_shared<ScriptedClient>();
  session::Session session = session::new_session("proj", "old-model");
  CancelToken cancel;

  explicit LoopFixture(perms::Mode mode = perms::Mode::Auto) : AgentFixture(mode) {
    context.client = client;
  }
  void run(std::string display = "Do it\nplease",
           std::vector<session::Attachment> attachments = {}) {
    run_agent_turn(context, session, display, "the prompt", attachments, cancel);
  }
  std::vector<std::string> notices() const {
    std::vector<std::string> codes;
    for (const auto& item : session.transcript) {
      if (auto* n = std::get_if<session::item::Notice>(&item)) codes.push_back(n->code);
    }
    return codes;
  }
  std::vector<std::string> roles() const {
    std::vector<std::string> out;
    for (const auto& m : session.messages) out.push_back(m.role);
    return out;
  }
};

}  // namespace tarnix::agent::testing
