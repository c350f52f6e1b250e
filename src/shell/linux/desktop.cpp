// The desktop shell on GTK 3 and WebKitGTK 4.1: the application with its
// single-instance hand-over, the window main, the web view with the
// application's own scheme, the navigation policy, the command channel,
// event delivery, the dialogs, the opener and the restart.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/shell_actions.hpp"
#include "base/task_pool.hpp"
#include "json/record.hpp"
#include "platform/fd.hpp"
#include "platform/program_search.hpp"
#include "platform/sandbox.hpp"
#include "platform/single_instance.hpp"
#include "shell/app_context.hpp"
#include "shell/bridge.hpp"
#include "shell/desktop.hpp"
#include "shell/event_hub.hpp"
#include "update/updater.hpp"
#include "url/url.hpp"

namespace tarnix::shell {
namespace {

constexpr const char* kStartFailed = "error while running Tarnix Desktop";

// Hands a batch of events to the page's own dispatcher; the data travels as
// an argument, never as script text.
constexpr const char* kDeliverEvents = R"js(
const ipc = globalThis.__tarnix_ipc;
if (!ipc || typeof ipc.dispatch !== "function") return;
for (const [handler, payload] of JSON.parse(batch)) {
  try { ipc.dispatch(handler, payload); } catch (e) { console.error(e); }
}
)js";

std::string app_url(std::string_view path) {
  std::string out(kAppScheme);
  out.append("://").append(kAppHost).append("/");
  if (path.starts_with("/")) path.remove_prefix(1);
  out.append(path);
  return out;
}

json::Node object_with(std::string_view key, std::string_view text) {
  std::string doc = "{";
  doc += app::JsonText::string(key).text;
  doc += ':';
  doc += app::JsonText::string(text).text;
  doc += '}';
  auto node = json::parse(doc);
  return node ? std::move(*node) : json::Node{};
}

const json::Node* member(const json::Node& args, std::string_view key) {
  return args.kind == json::Kind::Object ? args.find(key) : nullptr;
}

std::string text_member(const json::Node& args, std::string_view key) {
  const json::Node* n = member(args, key);
  return n != nullptr && n->kind == json::Kind::String ? n->text : std::string();
}

bool bool_member(const json::Node& args, std::string_view key) {
  const json::Node* n = member(args, key);
  return n != nullptr && n->kind == json::Kind::Bool && n->boolean;
}

app::Outcome ok(app::JsonText value = app::JsonText::null()) {
  return app::Outcome{true, std::move(value)};
}

class Desktop;

// Whether the web process's sandbox can start: its launcher, and user
// namespaces for a process of this user.
bool confinement_possible() {
  return platform::find_program_on_path("bwrap").has_value() &&
         platform::user_namespaces_available();
}

// One reply of the command channel, answered on the window's thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string envelope;
};

gboolean answer_on_main(gpointer data) {
  auto* p = static_cast<PendingReply*>(data);
  JSCValue* value = jsc_value_new_from_json(p->context, p->envelope.c_str());
  if (value != nullptr) {
    webkit_script_message_reply_return_value(p->reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(p->reply, "The reply could not be read.");
  }
  return G_SOURCE_REMOVE;
}

void drop_pending(gpointer data) {
  auto* p = static_cast<PendingReply*>(data);
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->context);
  delete p;
}

class Desktop final : public DesktopWindow, public app::ShellActions {
 public:
  Desktop(AppContext context, DesktopHooks hooks) : ctx_(context), hooks_(std::move(hooks)) {}

  int run(int argc, char** argv) {
    const AppConfig& config = *ctx_.config;
    auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE);
    // The application keeps one instance through the session bus; without
    // one, through a socket of the user's own.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_object_unref(bus);
    } else {
      gchar* cwd = g_get_current_dir();
      auto claim = platform::claim_instance(config.identifier,
                                            std::vector<std::string>(argv, argv + argc), cwd);
      g_free(cwd);
      if (claim && claim->handed_over) return 0;
      if (claim) listen_ = platform::Fd(claim->listen_fd);
      flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    }
    gtk_app_ = gtk_application_new(config.identifier.c_str(), flags);
    g_signal_connect(gtk_app_, "command-line", G_CALLBACK(on_command_line), this);
    g_signal_connect(gtk_app_, "shutdown", G_CALLBACK(on_shutdown), this);
    int status = g_application_run(G_APPLICATION(gtk_app_), argc, argv);
    if (start_failed_) status = 1;
    return status;
  }

  // DesktopWindow
  void run_script(std::string body, std::map<std::string, std::string> args,
                  std::function<void(Result<std::string>)> done) override {
    if (view_ == nullptr) {
      done(fail("The window is not open."));
      return;
    }
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    for (const auto& [k, v] : args) g_variant_dict_insert(&dict, k.c_str(), "s", v.c_str());
    auto* callback = new std::function<void(Result<std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), static_cast<gssize>(body.size()), g_variant_dict_end(&dict), nullptr,
        nullptr, nullptr, on_script_done, callback);
  }

  void close() override {
    if (window_ != nullptr) gtk_window_close(window_);
  }

  // app::ShellActions: callable from any thread.
  Result<void> open_url(std::string_view url) override {
    GError* error = nullptr;
    std::string address(url);
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
      std::string message = error != nullptr ? error->message : "The link could not be opened.";
      g_clear_error(&error);
      return fail(message);
    }
    return {};
  }

  void focus_main() override {
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          static_cast<Desktop*>(data)->present();
          return G_SOURCE_REMOVE;
        },
        this);
  }

 private:
  // The first launch: the state, the dispatcher and the window.
  bool start(const std::vector<std::string>& args) {
    auto made = app::setup_app(args);
    if (!made) return false;
    app_ = std::move(*made);
    hub_ = std::make_shared<EventHub>([this] { schedule_flush(); });
    pool_ = std::make_unique<TaskPool>();

    // The handlers reach this shell only as ShellActions, without owning it.
    std::shared_ptr<app::ShellActions> actions(std::shared_ptr<app::ShellActions>(), this);
    dispatcher_ = std::make_unique<app::Dispatcher>(app_, hub_, *pool_,
                                                    app::HandlerOptions{actions, nullptr});
    // The application's commands run on a thread of their own, one after
    // another in the order they came: a sync command that waits (on the key
    // store, on a file) never holds up the window.
    commands_ = std::make_unique<TaskPool>(1);
    bridge_ = std::make_unique<Bridge>(
        *ctx_.authority, *dispatcher_, plugins(),
        [this](std::move_only_function<void()> call) { commands_->submit(std::move(call)); });

    open_window();
    if (listen_) listen_source_ = g_unix_fd_add(listen_.get(), G_IO_IN, on_handover, this);
    return true;
  }

  void open_window() {
    const WindowConfig& w = ctx_.config->main_window();

    WebKitWebContext* web = webkit_web_context_new_ephemeral();
    // The web process runs confined where the system lets it; where user
    // namespaces are blocked the confinement would end the program, so the
    // page then runs without it, and says so.
    if (confinement_possible()) {
      webkit_web_context_set_sandbox_enabled(web, TRUE);
    } else {
      std::fprintf(stderr,
                   "The web view runs without its sandbox: this system does not allow it.\n");
    }
    webkit_web_context_register_uri_scheme(web, std::string(kAppScheme).c_str(), on_scheme_request,
                                           this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(web), std::string(kAppScheme).c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc), this);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                         "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(web);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_ended), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);

    window_ = GTK_WINDOW(gtk_application_window_new(gtk_app_));
    gtk_window_set_title(window_, w.title.c_str());
    gtk_window_set_default_size(window_, static_cast<int>(w.width), static_cast<int>(w.height));
    GdkGeometry limits{};
    limits.min_width = static_cast<int>(w.min_width);
    limits.min_height = static_cast<int>(w.min_height);
    gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroyed), this);
    gtk_widget_show_all(GTK_WIDGET(window_));

    webkit_web_view_load_uri(view_, app_url(w.url).c_str());
    if (hooks_.window_ready) hooks_.window_ready(*this);
  }

  void present() {
    if (window_ == nullptr) return;
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
  }

  // A second launch, in this instance: its request goes to the page, and the
  // window comes to the front in any case.
  void on_second_instance(const std::vector<std::string>& args, const std::string& cwd) {
    if (auto request = app::parse_launch_args(second_launch_args(args, cwd))) {
      if (hub_)
        hub_->emit("open-request", app::JsonText::raw(app::open_request_to_json_text(*request)));
    }
    present();
  }

  // Events go to the page at most once per kFlushGap: a stream of small
  // events then costs the page one script call per gap, not one per event.
  void schedule_flush() {
    if (shut_down_.load() || flush_scheduled_.exchange(true)) return;
    gint64 since = g_get_monotonic_time() - last_flush_us_.load();
    if (since >= kFlushGapUs) {
      g_idle_add(on_flush, this);
    } else {
      g_timeout_add(static_cast<guint>((kFlushGapUs - since + 999) / 1000), on_flush, this);
    }
  }

  void flush_events() {
    flush_scheduled_.store(false);
    last_flush_us_.store(g_get_monotonic_time());
    if (shut_down_.load() || view_ == nullptr) return;
    auto batch = hub_->take_batch();
    if (!batch) return;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "batch", "s", batch->c_str());
    webkit_web_view_call_async_javascript_function(view_, kDeliverEvents, -1,
                                                   g_variant_dict_end(&dict), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
  }

  // The exit handler: terminals closed, background commands stopped, and
  // from then on events go nowhere.
  void exit_handler() {
    if (exited_) return;
    exited_ = true;
    shut_down_.store(true);
    if (listen_source_ != 0) g_source_remove(std::exchange(listen_source_, 0));
    if (listen_) {
      std::error_code ignored;
      if (auto path = platform::instance_socket_path(ctx_.config->identifier))
        std::filesystem::remove(*path, ignored);
      listen_ = platform::Fd();
    }
    if (hub_) hub_->close();
    if (app_) {
      app::on_app_exit(*app_);
      if (hooks_.exited) hooks_.exited(*app_);
    }
  }

  // Restarts the program: the exit handler, then this executable again with
  // the same arguments. The bus name is given up first, so the new process
  // becomes the running instance instead of handing over to this one.
  void restart(app::ReplyFn reply) {
    // After an installation the program's file is a new one: run that.
    std::optional<update::Installed> target;
    {
      std::lock_guard<std::mutex> held(update_mutex_);
      target = installed_;
    }
    if (!target) {
      auto u = updater();
      if (!u) return reply(refusal(u.error().message));
      const auto& o = (*u)->options();
      target = update::Installed{ctx_.config->version, o.install_dir / o.program_name};
    }
    // Nothing is ended for a program that cannot be started.
    if (!platform::is_executable_file(target->program)) {
      return reply(refusal("The program could not be restarted: " + target->program.string() +
                           " cannot be run."));
    }
    exit_handler();
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gtk_app_));
    if (bus != nullptr) {
      GVariant* released = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "ReleaseName", g_variant_new("(s)", ctx_.config->identifier.c_str()), nullptr,
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (released != nullptr) g_variant_unref(released);
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    std::fflush(nullptr);
    std::vector<std::string> rest(args_.empty() ? args_.end() : std::next(args_.begin()),
                                  args_.end());
    Error failed = update::restart(*target, rest);
    // The exit handler has run: the program ends rather than go on without
    // its terminals and events.
    std::fprintf(stderr, "The program could not be restarted: %s\n", failed.message.c_str());
    reply(refusal("The program could not be restarted: " + failed.message));
    g_application_quit(G_APPLICATION(gtk_app_));
  }

  // Blocking work (the updater's network and file work) goes to the pool.
  void off_main(std::move_only_function<void()> work) { pool_->submit(std::move(work)); }

  // The updater for the program that runs now, made on first use.
  Result<update::Updater*> updater() {
    std::lock_guard<std::mutex> held(update_mutex_);
    if (!updater_) {
      const UpdaterConfig& c = ctx_.config->updater;
      updater_ = std::make_unique<update::Updater>(
          TRY(update::running_program_options(c.endpoints, c.pubkey, ctx_.config->version)));
    }
    return updater_.get();
  }

  // The update record the page gets: null, or the newer version with the
  // number (rid) by which the page asks for its download and installation.
  app::Outcome check_update() {
    auto u = updater();
    if (!u) return refusal(u.error().message);
    auto found = (*u)->check();
    if (!found) return refusal(found.error().message);
    if (!*found) return ok();
    std::lock_guard<std::mutex> held(update_mutex_);
    uint64_t rid = next_rid_++;
    nlohmann::json record = {
        {"rid", rid},
        {"version", (*found)->version},
        {"currentVersion", (*found)->current_version},
        {"date", (*found)->date.empty() ? nlohmann::json(nullptr) : nlohmann::json((*found)->date)},
        {"body", (*found)->notes}};
    updates_[rid] = PendingUpdate{std::move(**found), std::nullopt};
    return ok(app::JsonText::value(record));
  }

  // Whether an update step downloads the update, and whether it installs it.
  enum class Fetch : bool { No, Yes };
  enum class PutInPlace : bool { No, Yes };

  // Downloads (with progress to the page's channel `onEvent`, when it gives
  // one) and checks the update `rid`, installs it, or both. A later restart
  // runs the installed program.
  void update_step(const json::Node& args, app::ReplyFn reply, Fetch fetch,
                   PutInPlace put_in_place) {
    const json::Node* rid_node = member(args, "rid");
    auto rid = rid_node != nullptr ? rid_node->as_u64() : std::nullopt;
    const json::Node* channel = member(args, "onEvent");
    std::optional<uint64_t> progress_handler =
        channel != nullptr ? channel->as_u64() : std::nullopt;
    off_main([this, rid, progress_handler, fetch, put_in_place,
              reply = std::move(reply)]() mutable {
      auto u = updater();
      if (!u) return reply(refusal(u.error().message));
      std::optional<update::Update> pending;
      std::optional<update::VerifiedDownload> verified;
      {
        std::lock_guard<std::mutex> held(update_mutex_);
        auto it = rid ? updates_.find(*rid) : updates_.end();
        if (it == updates_.end()) return reply(refusal("No such update is known; check again."));
        pending = it->second.update;
        if (fetch == Fetch::No) verified = std::exchange(it->second.download, std::nullopt);
      }
      if (fetch == Fetch::Yes) {
        auto send = [this, progress_handler](const std::string& payload) {
          if (progress_handler) hub_->send_to(*progress_handler, app::JsonText::raw(payload));
        };
        bool started = false;
        auto downloaded = (*u)->download(*pending, [&](const update::DownloadProgress& p) {
          if (!started) {
            started = true;
            nlohmann::json length = p.total ? nlohmann::json(*p.total) : nlohmann::json(nullptr);
            send(
                nlohmann::json{{"event", "Started"}, {"data", {{"contentLength", length}}}}.dump());
          }
          send(nlohmann::json{{"event", "Progress"}, {"data", {{"chunkLength", p.chunk}}}}.dump());
        });
        if (!downloaded) return reply(refusal(downloaded.error().message));
        send(R"({"event":"Finished"})");
        verified = std::move(*downloaded);
      }
      if (!verified) return reply(refusal("The update has not been downloaded yet."));
      if (put_in_place == PutInPlace::No) {
        std::lock_guard<std::mutex> held(update_mutex_);
        updates_[*rid].download = std::move(*verified);
        return reply(ok());
      }
      auto installed = (*u)->install(std::move(*verified));
      if (!installed) return reply(refusal(installed.error().message));
      {
        std::lock_guard<std::mutex> held(update_mutex_);
        installed_ = *installed;
        updates_.erase(*rid);
      }
      reply(ok());
    });
  }

  void folder_dialog(const json::Node& args, app::ReplyFn reply) {
    const json::Node* options = member(args, "options");
    json::Node none;
    const json::Node& o = options != nullptr ? *options : none;
    bool directory = bool_member(o, "directory");
    bool multiple = bool_member(o, "multiple");
    std::string title = text_member(o, "title");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), window_,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
    std::string start = text_member(o, "defaultPath");
    if (!start.empty())
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* pending = new app::ReplyFn(std::move(reply));
    g_object_set_data_full(G_OBJECT(dialog), "multiple", GINT_TO_POINTER(multiple ? 1 : 0),
                           nullptr);
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_dialog_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  void message_box(const json::Node& args, app::ReplyFn reply) {
    std::string kind = text_member(args, "kind");
    std::string buttons = text_member(args, "buttons");
    GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                          : kind == "error" ? GTK_MESSAGE_ERROR
                                            : GTK_MESSAGE_INFO;
    bool ok_cancel = buttons == "ok_cancel" || buttons == "OkCancel";
    std::string title = text_member(args, "title");
    std::string message = text_member(args, "message");
    GtkWidget* dialog = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, type,
                                               ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
                                               "%s", message.c_str());
    if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    auto* pending = new app::ReplyFn(std::move(reply));
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
    gtk_widget_show(dialog);
  }

  // The shell's own commands that the page uses. Granted commands without a
  // handler here are answered as unknown: nothing more is offered to the page
  // than it needs.
  PluginTable plugins() {
    PluginTable t;
    const AppConfig& config = *ctx_.config;
    t["plugin:event|listen"] = [this](const json::Node& args, app::ReplyFn reply) {
      const json::Node* handler = member(args, "handler");
      std::string event = text_member(args, "event");
      auto number = handler != nullptr ? handler->as_u64() : std::nullopt;
      if (event.empty() || !number) {
        reply(refusal("plugin:event|listen needs an event name and a handler number."));
        return;
      }
      reply(ok(app::JsonText::raw(std::to_string(hub_->listen(event, *number)))));
    };
    t["plugin:event|unlisten"] = [this](const json::Node& args, app::ReplyFn reply) {
      const json::Node* id = member(args, "eventId");
      auto number = id != nullptr ? id->as_u64() : std::nullopt;
      if (number) hub_->unlisten(text_member(args, "event"), *number);
      reply(ok());
    };
    auto emit = [this](const json::Node& args, app::ReplyFn reply) {
      std::string event = text_member(args, "event");
      if (event.empty()) {
        reply(refusal("An event needs a name."));
        return;
      }
      const json::Node* payload = member(args, "payload");
      hub_->emit(event, payload != nullptr ? app::JsonText::value(payload->to_json())
                                           : app::JsonText::null());
      reply(ok());
    };
    t["plugin:event|emit"] = emit;
    t["plugin:event|emit_to"] = emit;
    t["plugin:dialog|open"] = [this](const json::Node& args, app::ReplyFn reply) {
      folder_dialog(args, std::move(reply));
    };
    t["plugin:dialog|message"] = [this](const json::Node& args, app::ReplyFn reply) {
      message_box(args, std::move(reply));
    };
    t["plugin:process|restart"] = [this](const json::Node&, app::ReplyFn reply) {
      restart(std::move(reply));
    };
    t["plugin:resources|close"] = [](const json::Node&, app::ReplyFn reply) { reply(ok()); };
    t["plugin:updater|check"] = [this](const json::Node&, app::ReplyFn reply) {
      off_main([this, reply = std::move(reply)]() mutable { reply(check_update()); });
    };
    t["plugin:updater|download"] = [this](const json::Node& args, app::ReplyFn reply) {
      update_step(args, std::move(reply), Fetch::Yes, PutInPlace::No);
    };
    t["plugin:updater|install"] = [this](const json::Node& args, app::ReplyFn reply) {
      update_step(args, std::move(reply), Fetch::No, PutInPlace::Yes);
    };
    t["plugin:updater|download_and_install"] = [this](const json::Node& args, app::ReplyFn reply) {
      update_step(args, std::move(reply), Fetch::Yes, PutInPlace::Yes);
    };
    t["plugin:app|name"] = [&config](const json::Node&, app::ReplyFn reply) {
      reply(ok(app::JsonText::string(config.product_name)));
    };
    t["plugin:app|version"] = [&config](const json::Node&, app::ReplyFn reply) {
      reply(ok(app::JsonText::string(config.version)));
    };
    t["plugin:app|identifier"] = [&config](const json::Node&, app::ReplyFn reply) {
      reply(ok(app::JsonText::string(config.identifier)));
    };
    return t;
  }

  // ---- GTK and WebKit callbacks ----

  static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
    auto* d = static_cast<Desktop*>(data);
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    if (g_application_command_line_get_is_remote(line)) {
      const gchar* cwd = g_application_command_line_get_cwd(line);
      d->on_second_instance(args, cwd != nullptr ? cwd : "");
      return 0;
    }
    if (d->window_ != nullptr) {
      d->present();
      return 0;
    }
    d->args_ = args;
    if (!d->start(args)) {
      std::fprintf(stderr, "%s\n", kStartFailed);
      d->start_failed_ = true;
      return 1;
    }
    return 0;
  }

  static gboolean on_handover(gint fd, GIOCondition condition, gpointer data) {
    if ((condition & (G_IO_ERR | G_IO_HUP | G_IO_NVAL)) != 0) {
      static_cast<Desktop*>(data)->listen_source_ = 0;
      return G_SOURCE_REMOVE;
    }
    if (auto h = platform::receive_handover(fd))
      static_cast<Desktop*>(data)->on_second_instance(h->args, h->cwd);
    return G_SOURCE_CONTINUE;
  }

  static void on_shutdown(GApplication*, gpointer data) {
    static_cast<Desktop*>(data)->exit_handler();
  }

  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* d = static_cast<Desktop*>(data);
    d->shut_down_.store(true);
    d->window_ = nullptr;
    d->view_ = nullptr;
  }

  static gboolean on_flush(gpointer data) {
    static_cast<Desktop*>(data)->flush_events();
    return G_SOURCE_REMOVE;
  }

  static void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void(Result<std::string>)>> done(
        static_cast<std::function<void(Result<std::string>)>*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (value == nullptr) {
      std::string message = error != nullptr ? error->message : "The script failed.";
      g_clear_error(&error);
      (*done)(fail(message));
      return;
    }
    char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    std::string out = text != nullptr ? text : "null";
    g_free(text);
    g_object_unref(value);
    (*done)(out);
  }

  static gboolean on_ipc(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
    auto* d = static_cast<Desktop*>(data);
    char* text = jsc_value_to_json(value, 0);
    std::string message = text != nullptr ? text : "";
    g_free(text);
    const char* uri = d->view_ != nullptr ? webkit_web_view_get_uri(d->view_) : nullptr;
    std::string page = uri != nullptr ? uri : "";

    webkit_script_message_reply_ref(reply);
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    auto* pending = new PendingReply{reply, context, {}};
    d->bridge_->handle(CallSource{kMainWindow, page}, message, [pending](app::Outcome outcome) {
      // Any thread: the answer is written on the window's thread.
      pending->envelope = outcome.envelope();
      g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, answer_on_main, pending,
                                 drop_pending);
    });
    return TRUE;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* d = static_cast<Desktop*>(data);
    auto address = url::parse(webkit_uri_scheme_request_get_uri(request));
    const AssetRecord* record = nullptr;
    std::string path;
    if (address && address->scheme == kAppScheme && address->host_string() == kAppHost &&
        !address->port) {
      path = address->path_string();
      record = find_asset(*d->ctx_.assets, path);
    }
    std::optional<std::string> body;
    if (record != nullptr) {
      if (auto bytes = decompress_asset(*record)) body = std::move(*bytes);
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    int status = 404;
    if (body) {
      status = 200;
      soup_message_headers_replace(headers, "Content-Type",
                                   std::string(content_type_for(path)).c_str());
      if (is_html_path(path)) {
        std::string csp = csp_for_page(d->ctx_.config->csp, *d->ctx_.assets, path);
        soup_message_headers_replace(headers, "Content-Security-Policy", csp.c_str());
      }
    } else {
      body = std::string();
      soup_message_headers_replace(headers, "Content-Type", "text/plain; charset=utf-8");
    }
    GBytes* bytes = g_bytes_new(body->data(), body->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    // Takes the headers; the content type must travel in them.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // Only the application's own pages load in the window; a link the person
  // follows elsewhere goes to the system's handler through the open_url
  // command, which opens only web and mail addresses.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* d = static_cast<Desktop*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri != nullptr ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_page(target)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // Only a link the person clicked leaves for the browser; a page's own
    // navigation elsewhere just does not happen.
    if (webkit_navigation_action_get_navigation_type(action) ==
            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        !is_app_page(target)) {
      d->dispatcher_->call("open_url", object_with("url", target), [](app::Outcome) {});
    }
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                   gpointer data) {
    auto* d = static_cast<Desktop*>(data);
    if (d->shut_down_.load()) return;
    d->hub_->clear_subscriptions();
    webkit_web_view_load_uri(view, app_url(d->ctx_.config->main_window().url).c_str());
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document starts with no subscriptions of its own.
    if (event == WEBKIT_LOAD_STARTED) static_cast<Desktop*>(data)->hub_->clear_subscriptions();
  }

  static void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<app::ReplyFn> reply(static_cast<app::ReplyFn*>(data));
    bool multiple = g_object_get_data(G_OBJECT(dialog), "multiple") != nullptr;
    app::JsonText value = app::JsonText::null();
    if (response == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      nlohmann::json paths = nlohmann::json::array();
      for (GSList* f = files; f != nullptr; f = f->next) {
        paths.push_back(static_cast<const char*>(f->data));
      }
      g_slist_free_full(files, g_free);
      if (multiple) {
        value = app::JsonText::value(paths);
      } else if (!paths.empty()) {
        value = app::JsonText::string(paths[0].get<std::string>());
      }
    }
    (*reply)(ok(std::move(value)));
    g_object_unref(dialog);
  }

  static void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<app::ReplyFn> reply(static_cast<app::ReplyFn*>(data));
    bool accepted = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
    (*reply)(ok(app::JsonText::raw(accepted ? "true" : "false")));
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }

  struct PendingUpdate {
    update::Update update;
    std::optional<update::VerifiedDownload> download;
  };

  AppContext ctx_;
  DesktopHooks hooks_;
  std::mutex update_mutex_;
  std::unique_ptr<update::Updater> updater_;
  std::map<uint64_t, PendingUpdate> updates_;
  uint64_t next_rid_ = 1;
  std::optional<update::Installed> installed_;
  std::vector<std::string> args_;
  GtkApplication* gtk_app_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<app::App> app_;
  std::shared_ptr<EventHub> hub_;
  std::unique_ptr<TaskPool> pool_;
  std::unique_ptr<TaskPool> commands_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
  std::unique_ptr<Bridge> bridge_;
  std::atomic<bool> flush_scheduled_{false};
  static constexpr gint64 kFlushGapUs = 8000;
  std::atomic<gint64> last_flush_us_{0};
  std::atomic<bool> shut_down_{false};
  platform::Fd listen_;  // the single-instance socket, where no session bus is
  guint listen_source_ = 0;
  bool exited_ = false;
  bool start_failed_ = false;
};

}  // namespace

int run_desktop_app(int argc, char** argv, const AssetTable& assets, DesktopHooks hooks) {
  // The generated context is built on a thread of its own with a large stack.
  std::optional<AppContext> context;
  auto built = run_on_large_stack([&] { context = build_app_context(assets); });
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().message.c_str());
    return 1;
  }
  if (!context) {
    std::fprintf(stderr, "the generated context failed during creation\n");
    return 1;
  }
  // Lives until the process ends: threads that were not waited for may
  // still use what it owns.
  auto* desktop = new Desktop(*context, std::move(hooks));
  return desktop->run(argc, argv);
}

}  // namespace tarnix::shell
