#pragma once
// A turn context on a real temporary project, with a sink that records the
// events and answers approval questions from a script.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/turn_context.hpp"
#include "support/temp_dir.hpp"

namespace tarnix::agent::testing {

class RecordingSink : public AgentSink {
 public:
  void send(const session::AgentEvent& event) override {
    std::lock_guard<std::mutex> held(mutex_);
    events.push_back(event);
  }
  // Answers with the next scripted decision; with none left the question
  // stays open until the sink is destroyed.
  OneShotReceiver<perms::Decision> ask(const session::ApprovalRequest& request) override {
    std::lock_guard<std::mutex> held(mutex_);
    questions.push_back(request);
    auto [tx, rx] = one_shot<perms::Decision>();
    if (!answers.empty()) {
      tx.send(answers.front());
      answers.pop_front();
    } else {
      open.push_back(std::move(tx));
    }
    return std::move(rx);
  }
  std::vector<session::AgentEvent> events;
  std::vector<session::ApprovalRequest> questions;
  std::deque<perms::Decision> answers;

 private:
  std::mutex mutex_;
  std::vector<OneShotSender<perms::Decision>> open;
};

struct AgentFixture {
  tarnix::testing::TempDir dir;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  TurnContext context;

  explicit AgentFixture(perms::Mode mode = perms::Mode::Ask) {
    context.tools.project = dir.path();
    context.tools.background = std::make_shared<procs::BackgroundRegistry>();
    context.model = "test-model";
    context.sink = sink;
    context.permissions =
        std::make_shared<Guarded<perms::PermissionState>>(perms::PermissionState{mode, {}});
  }
  void set_mode(perms::Mode mode) { (*context.permissions->lock())->mode = mode; }
  void add_hook(std::string event, std::string command) {
    context.hooks.push_back(hooks::HookRule{std::move(event), nullptr, std::move(command)});
  }
};

inline session::ToolCall tool_call(std::string id, std::string name, std::string arguments) {
  session::ToolCall call;
  call.id = std::move(id);
  call.function.name = std::move(name);
  call.function.arguments = std::move(arguments);
  return call;
}

}  // namespace tarnix::agent::testing
