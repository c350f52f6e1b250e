// The desktop shell on GTK 3: the application with its single-instance
// hand-over, the window main around the web view, event delivery on the
// window's thread, and the window system's share of the shell (dialogs, the
// opener, the restart's hand-over).

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/single_instance.hpp"
#include "shell/app_context.hpp"
#include "shell/desktop.hpp"
#include "shell/desktop_session.hpp"
#include "shell/linux/dialogs.hpp"
#include "shell/linux/web_view.hpp"

namespace tarnix::shell {
namespace {

constexpr const char* kStartFailed = "error while running Tarnix Desktop";

// The page's background in each theme (its stylesheet's --bg).
constexpr GdkRGBA kDarkBackground{0x13 / 255.0, 0x0d / 255.0, 0x0b / 255.0, 1.0};
constexpr GdkRGBA kLightBackground{0xff / 255.0, 0xfd / 255.0, 0xfc / 255.0, 1.0};
constexpr const char* kDarkWindowCss = "window { background-color: #130d0b; }";
constexpr const char* kLightWindowCss = "window { background-color: #fffdfc; }";

// Whether GTK's theme is a dark one, as the web view judges the system's
// colour scheme.
bool gtk_prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return false;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  std::string theme = name != nullptr ? name : "";
  g_free(name);
  return prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark");
}

// The saved theme holds from the window's start: the window and the view
// take the page's background before the first page, and with "dark" the
// system scheme the page sees before its settings arrive is dark as well.
// Without this a dark window flashes grey and white while the front end
// starts.
bool apply_saved_theme(const std::string& theme) {
  if (theme == "dark") {
    if (GtkSettings* settings = gtk_settings_get_default()) {
      g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    }
    return true;
  }
  return theme != "light" && gtk_prefers_dark();
}

class Desktop final : public DesktopWindow, public WindowSystem {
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
      if (claim && claim->listener) listen_ = std::move(claim->listener);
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
    if (!web_) {
      done(fail("The window is not open."));
      return;
    }
    web_->run_script(std::move(body), std::move(args), std::move(done));
  }

  void close() override {
    if (window_ != nullptr) gtk_window_close(window_);
  }

  // WindowSystem
  void file_dialog(const FileDialogOptions& options,
                   std::function<void(std::optional<std::vector<std::string>>)> chosen) override {
    show_file_dialog(window_, options, std::move(chosen));
  }

  void message_box(const MessageBoxOptions& options,
                   std::function<void(bool accepted)> answered) override {
    show_message_box(window_, options, std::move(answered));
  }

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

  void present() override {
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          static_cast<Desktop*>(data)->raise_window();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // The bus name is given up after the exit handler, so the new process
  // becomes the running instance instead of handing over to this one.
  void end_for_restart() override {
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
  }

  void quit() override { g_application_quit(G_APPLICATION(gtk_app_)); }

 private:
  // The first launch: the session and the window.
  bool start(const std::vector<std::string>& args) {
    session_ = DesktopSession::start(ctx_, args, *this, [this] { schedule_flush(); });
    if (!session_) return false;
    web_ = std::make_unique<WebView>(ctx_);
    web_->serve(session_.get());
    open_window();
    if (listen_) listen_source_ = g_unix_fd_add(listen_->fd(), G_IO_IN, on_handover, this);
    return true;
  }

  void open_window() {
    const WindowConfig& w = ctx_.config->main_window();
    const bool dark = apply_saved_theme(session_->saved_theme());
    web_->set_background(dark ? kDarkBackground : kLightBackground);
    window_ = GTK_WINDOW(gtk_application_window_new(gtk_app_));
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, dark ? kDarkWindowCss : kLightWindowCss, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                   GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_window_set_title(window_, w.title.c_str());
    gtk_window_set_default_size(window_, static_cast<int>(w.width), static_cast<int>(w.height));
    GdkGeometry limits{};
    limits.min_width = static_cast<int>(w.min_width);
    limits.min_height = static_cast<int>(w.min_height);
    gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window_), web_->widget());
    g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroyed), this);
    gtk_widget_show_all(GTK_WIDGET(window_));

    web_->load_front_end();
    if (hooks_.window_ready) hooks_.window_ready(*this);
  }

  void raise_window() {
    if (window_ == nullptr) return;
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
  }

  // A second launch, in this instance: its request goes to the page, and the
  // window comes to the front in any case.
  void on_second_instance(const std::vector<std::string>& args, const std::string& cwd) {
    if (session_) session_->second_launch(args, cwd);
    raise_window();
  }

  // Events go to the page at most once per kFlushGapUs: a stream of small
  // events then costs the page one script call per gap, not one per event.
  void schedule_flush() {
    if (shut_down_.load() || flush_scheduled_.exchange(true)) return;
    const gint64 since = g_get_monotonic_time() - last_flush_us_.load();
    if (since >= kFlushGapUs) {
      g_idle_add(on_flush, this);
    } else {
      g_timeout_add(static_cast<guint>((kFlushGapUs - since + 999) / 1000), on_flush, this);
    }
  }

  void flush_events() {
    flush_scheduled_.store(false);
    last_flush_us_.store(g_get_monotonic_time());
    if (shut_down_.load() || !web_ || !web_->alive()) return;
    if (auto batch = session_->take_events()) web_->deliver(*batch);
  }

  // The exit handler: terminals closed, background commands stopped, and
  // from then on events go nowhere.
  void exit_handler() {
    if (exited_) return;
    exited_ = true;
    shut_down();
    if (listen_source_ != 0) g_source_remove(std::exchange(listen_source_, 0));
    listen_.reset();
    if (session_) session_->exit(hooks_.exited);
  }

  void shut_down() {
    shut_down_.store(true);
    if (web_) web_->shut_down();
  }

  // ---- GTK callbacks ----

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
      d->raise_window();
      return 0;
    }
    if (!d->start(args)) {
      std::fprintf(stderr, "%s\n", kStartFailed);
      d->start_failed_ = true;
      return 1;
    }
    return 0;
  }

  static gboolean on_handover(gint, GIOCondition condition, gpointer data) {
    auto* self = static_cast<Desktop*>(data);
    if ((condition & (G_IO_ERR | G_IO_HUP | G_IO_NVAL)) != 0 || !self->listen_) {
      self->listen_source_ = 0;
      return G_SOURCE_REMOVE;
    }
    if (auto h = self->listen_->receive()) self->on_second_instance(h->args, h->cwd);
    return G_SOURCE_CONTINUE;
  }

  static void on_shutdown(GApplication*, gpointer data) {
    static_cast<Desktop*>(data)->exit_handler();
  }

  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* d = static_cast<Desktop*>(data);
    d->shut_down();
    d->window_ = nullptr;
    if (d->web_) d->web_->forget();
  }

  static gboolean on_flush(gpointer data) {
    static_cast<Desktop*>(data)->flush_events();
    return G_SOURCE_REMOVE;
  }

  AppContext ctx_;
  DesktopHooks hooks_;
  GtkApplication* gtk_app_ = nullptr;
  GtkWindow* window_ = nullptr;
  std::unique_ptr<WebView> web_;
  std::unique_ptr<DesktopSession> session_;
  std::atomic<bool> flush_scheduled_{false};
  static constexpr gint64 kFlushGapUs = 8000;
  std::atomic<gint64> last_flush_us_{0};
  std::atomic<bool> shut_down_{false};
  std::optional<platform::InstanceListener> listen_;  // where no session bus is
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
