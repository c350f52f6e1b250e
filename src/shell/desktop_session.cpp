#include "shell/desktop_session.hpp"

#include <iterator>
#include <utility>

#include "host/turn_setup.hpp"
#include "shell/shell_commands.hpp"

namespace tarnix::shell {
namespace {

json::Node object_with(std::string_view key, std::string_view text) {
  std::string doc = "{";
  doc += app::JsonText::string(key).text;
  doc += ':';
  doc += app::JsonText::string(text).text;
  doc += '}';
  auto node = json::parse(doc);
  return node ? std::move(*node) : json::Node{};
}

}  // namespace

std::unique_ptr<DesktopSession> DesktopSession::start(const AppContext& context,
                                                      const std::vector<std::string>& args,
                                                      WindowSystem& window,
                                                      std::function<void()> wake) {
  auto made = app::setup_app(args);
  if (!made) return nullptr;
  std::unique_ptr<DesktopSession> s(new DesktopSession(context, window));
  s->app_ = std::move(*made);
  s->hub_ = std::make_shared<EventHub>(std::move(wake));
  // The process's one task pool, which the turns' tools use too.
  s->pool_ = host::HostServices::shared_task_pool();
  if (!s->pool_) return nullptr;

  // The handlers reach this session only as ShellActions, without owning it.
  std::shared_ptr<app::ShellActions> actions(std::shared_ptr<app::ShellActions>(), s.get());
  s->dispatcher_ = std::make_unique<app::Dispatcher>(s->app_, s->hub_, *s->pool_,
                                                     app::HandlerOptions{actions, nullptr});
  // The application's commands run on a thread of their own, one after
  // another in the order they came: a sync command that waits (on the key
  // store, on a file) never holds up the window.
  s->commands_ = std::make_unique<TaskPool>(1);
  s->updates_ = std::make_unique<UpdateService>(*context.config, *s->hub_);
  TaskPool& pool = *s->pool_;
  PluginTable plugins = shell_commands(ShellCommandContext{
      *context.config, *s->hub_, *s->updates_, window,
      [&pool](std::move_only_function<void()> work) { pool.submit(std::move(work)); },
      std::vector<std::string>(args.empty() ? args.end() : std::next(args.begin()), args.end())});
  TaskPool& commands = *s->commands_;
  s->bridge_ = std::make_unique<Bridge>(
      *context.authority, *s->dispatcher_, std::move(plugins),
      [&commands](std::move_only_function<void()> call) { commands.submit(std::move(call)); });
  return s;
}

void DesktopSession::handle_call(const CallSource& source, std::string_view message,
                                 app::ReplyFn reply) {
  bridge_->handle(source, message, std::move(reply));
}

void DesktopSession::open_outside(std::string_view address) {
  dispatcher_->call("open_url", object_with("url", address), [](app::Outcome) {});
}

void DesktopSession::second_launch(const std::vector<std::string>& args, const std::string& cwd) {
  if (auto request = app::parse_launch_args(args, cwd)) {
    hub_->emit("open-request", app::JsonText::raw(app::open_request_to_json_text(*request)));
  }
}

void DesktopSession::exit(const std::function<void(app::App&)>& exited) {
  if (exited_) return;
  exited_ = true;
  hub_->close();
  app::on_app_exit(*app_);
  if (exited) exited(*app_);
}

}  // namespace tarnix::shell
