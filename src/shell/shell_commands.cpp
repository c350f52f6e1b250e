/*
 * Builds the table from "plugin:" command names to handlers and carries out the restart. Handlers
 * read their arguments through small helpers that turn a missing or mistyped member into an empty
 * value, then answer through the reply function: at once, from a dialog's callback, or from work
 * handed to off_main. Those that need the context share one copy of it, which lives as long as a
 * handler or a pending task holds it.
 */
#include "shell/shell_commands.hpp"

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/program_search.hpp"
#include "platform/system_rules.hpp"

namespace tarnix::shell {
namespace {

// Arguments that are not an object are treated like a missing key. The result points into `args`
// and must not be kept beyond it.
const json::Node* member(const json::Node& args, std::string_view key) {
  return args.kind == json::Kind::Object ? args.find(key) : nullptr;
}

// A missing member, one of another type and an empty string all give "", so callers cannot tell
// them apart.
std::string text_member(const json::Node& args, std::string_view key) {
  const json::Node* n = member(args, key);
  return n != nullptr && n->kind == json::Kind::String ? n->text : std::string();
}

// Only a JSON true counts; the string "true" or the number 1 gives false.
bool bool_member(const json::Node& args, std::string_view key) {
  const json::Node* n = member(args, key);
  return n != nullptr && n->kind == json::Kind::Bool && n->boolean;
}

std::optional<uint64_t> number_member(const json::Node& args, std::string_view key) {
  const json::Node* n = member(args, key);
  return n != nullptr ? n->as_u64() : std::nullopt;
}

app::Outcome ok(app::JsonText value = app::JsonText::null()) {
  return app::Outcome{true, std::move(value)};
}

FileDialogOptions file_dialog_options(const json::Node& args) {
  const json::Node* options = member(args, "options");
  // Stands in for absent options, so the same reads serve both cases; it has to live as long as
  // `o` is used.
  const json::Node none;
  const json::Node& o = options != nullptr ? *options : none;
  return FileDialogOptions{text_member(o, "title"), text_member(o, "defaultPath"),
                           bool_member(o, "directory"), bool_member(o, "multiple")};
}

// An unknown kind shows as info, and any buttons value other than the two spellings of OK and
// Cancel gives OK alone.
MessageBoxOptions message_box_options(const json::Node& args) {
  const std::string kind = text_member(args, "kind");
  const std::string buttons = text_member(args, "buttons");
  return MessageBoxOptions{text_member(args, "title"), text_member(args, "message"),
                           kind == "warning" ? MessageKind::warning
                           : kind == "error" ? MessageKind::error
                                             : MessageKind::info,
                           buttons == "ok_cancel" || buttons == "OkCancel"};
}

// The dialog's answer: the paths when several may be chosen, else the one
// path; null when the person cancelled.
app::JsonText chosen_paths(const std::optional<std::vector<std::string>>& paths, bool multiple) {
  // With paths "a" and "b", `multiple` gives the array of both and otherwise just "a"; an empty
  // list gives [] or null in the same way.
  if (!paths) return app::JsonText::null();
  if (multiple) return app::JsonText::value(nlohmann::json(*paths));
  return paths->empty() ? app::JsonText::null() : app::JsonText::string(paths->front());
}

}  // namespace

// Everything that can be checked is checked before end_for_restart, because after it the program
// cannot go on. Up to that point a refusal leaves the program running as before.
void restart_program(const Result<update::Installed>& target, WindowSystem& window,
                     const std::vector<std::string>& args, app::ReplyFn reply) {
  if (!target) return reply(refusal(target.error().message));
  if (!platform::is_executable_file(target->program)) {
    return reply(refusal("The program could not be restarted: " +
                         platform::path_text(target->program) + " cannot be run."));
  }
  window.end_for_restart();
  // Writes out what stdio still buffers, which would be lost once the process is replaced.
  std::fflush(nullptr);
  // A return from this call means the start failed; on success the lines below are not reached.
  Error failed = update::restart(*target, args);
  // The exit handler has run: the program ends rather than go on without
  // its terminals and events.
  std::fprintf(stderr, "The program could not be restarted: %s\n", failed.message.c_str());
  reply(refusal("The program could not be restarted: " + failed.message));
  window.quit();
}

PluginTable shell_commands(ShellCommandContext c) {
  // Moved to the heap because the handlers outlive this call; each captures the shared pointer
  // rather than a reference to the parameter.
  auto ctx = std::make_shared<ShellCommandContext>(std::move(c));
  PluginTable t;
  t["plugin:event|listen"] = [ctx](const json::Node& args, app::ReplyFn reply) {
    std::string event = text_member(args, "event");
    auto number = number_member(args, "handler");
    // The number is optional, so handler 0 is accepted and only a missing or unusable one is
    // refused.
    if (event.empty() || !number) {
      reply(refusal("plugin:event|listen needs an event name and a handler number."));
      return;
    }
    reply(ok(app::JsonText::raw(std::to_string(ctx->hub.listen(event, *number)))));
  };
  t["plugin:event|unlisten"] = [ctx](const json::Node& args, app::ReplyFn reply) {
    // Without a usable eventId there is nothing to remove, and the call still succeeds.
    if (auto number = number_member(args, "eventId")) {
      ctx->hub.unlisten(text_member(args, "event"), *number);
    }
    reply(ok());
  };
  // One handler serves both emit names; it reads just the event and its payload, and a missing
  // payload is sent as null.
  auto emit = [ctx](const json::Node& args, app::ReplyFn reply) {
    std::string event = text_member(args, "event");
    if (event.empty()) {
      reply(refusal("An event needs a name."));
      return;
    }
    const json::Node* payload = member(args, "payload");
    ctx->hub.emit(event, payload != nullptr ? app::JsonText::value(payload->to_json())
                                            : app::JsonText::null());
    reply(ok());
  };
  t["plugin:event|emit"] = emit;
  t["plugin:event|emit_to"] = emit;
  t["plugin:dialog|open"] = [ctx](const json::Node& args, app::ReplyFn reply) {
    const FileDialogOptions options = file_dialog_options(args);
    // std::function needs a callback that can be copied; the shared pointer provides that whether
    // or not a ReplyFn can be.
    auto pending = std::make_shared<app::ReplyFn>(std::move(reply));
    // `multiple` is captured by value, since `options` may be gone by the time the person answers.
    ctx->window.file_dialog(options, [pending, multiple = options.multiple](auto paths) {
      (*pending)(ok(chosen_paths(paths, multiple)));
    });
  };
  t["plugin:dialog|message"] = [ctx](const json::Node& args, app::ReplyFn reply) {
    auto pending = std::make_shared<app::ReplyFn>(std::move(reply));
    ctx->window.message_box(message_box_options(args), [pending](bool accepted) {
      (*pending)(ok(app::JsonText::raw(accepted ? "true" : "false")));
    });
  };
  t["plugin:process|restart"] = [ctx](const json::Node&, app::ReplyFn reply) {
    // A failed restart_target is passed on as it is; restart_program answers with its error before
    // ending anything.
    restart_program(ctx->updates.restart_target(), ctx->window, ctx->restart_args,
                    std::move(reply));
  };
  t["plugin:resources|close"] = [](const json::Node&, app::ReplyFn reply) { reply(ok()); };
  t["plugin:updater|check"] = [ctx](const json::Node&, app::ReplyFn reply) {
    // The task holds its own `ctx`, so the context stays alive until the check has answered.
    ctx->off_main([ctx, reply = std::move(reply)]() mutable { reply(ctx->updates.check()); });
  };
  // Makes the handler for one combination of download and install, so the three updater commands
  // below differ only in these two flags.
  auto step = [ctx](UpdateService::Fetch fetch, UpdateService::PutInPlace put_in_place) {
    return [ctx, fetch, put_in_place](const json::Node& args, app::ReplyFn reply) {
      // Both numbers are read before the work leaves this thread, because `args` is only a
      // reference. A missing rid is passed on and refused by UpdateService::step.
      auto rid = number_member(args, "rid");
      auto progress = number_member(args, "onEvent");
      ctx->off_main([ctx, rid, progress, fetch, put_in_place, reply = std::move(reply)]() mutable {
        reply(ctx->updates.step(rid, progress, fetch, put_in_place));
      });
    };
  };
  using Fetch = UpdateService::Fetch;
  using PutInPlace = UpdateService::PutInPlace;
  t["plugin:updater|download"] = step(Fetch::Yes, PutInPlace::No);
  t["plugin:updater|install"] = step(Fetch::No, PutInPlace::Yes);
  t["plugin:updater|download_and_install"] = step(Fetch::Yes, PutInPlace::Yes);
  t["plugin:app|name"] = [ctx](const json::Node&, app::ReplyFn reply) {
    reply(ok(app::JsonText::string(ctx->config.product_name)));
  };
  t["plugin:app|version"] = [ctx](const json::Node&, app::ReplyFn reply) {
    reply(ok(app::JsonText::string(ctx->config.version)));
  };
  t["plugin:app|identifier"] = [ctx](const json::Node&, app::ReplyFn reply) {
    reply(ok(app::JsonText::string(ctx->config.identifier)));
  };
  return t;
}

}  // namespace tarnix::shell
