// The desktop program as the tests drive it: the same shell and front end,
// plus the test pages under /test, and a control channel on standard input.
// Each input line is one JSON object:
//   {"id": N, "js": BODY}   runs BODY as an async function in the page
//   {"id": N, "close": true} closes the window as the person would
//   {"id": N, "dialogs": true} answers the open dialogs' titles and, for a
//                            file chooser, its folder; with "cancel" for
//                            true, cancels them as well
// Each answer is one output line "@@" followed by a JSON object; the window's
// start prints "@@{"ready":true}" and the exit handler's end
// "@@{"exited":true,"terminals":COUNT}" (the terminals still open).

#include <glib.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "sandbox/launcher.hpp"
#include "shell/desktop.hpp"

namespace tarnix {
extern const shell::AssetTable desktop_test_assets;
}

namespace {

void say(const nlohmann::json& line) {
  std::printf("@@%s\n", line.dump().c_str());
  std::fflush(stdout);
}

struct Control {
  tarnix::shell::DesktopWindow* window = nullptr;
};

// The dialogs open over the window: [{"title", "folder"}], each cancelled
// when `cancel` holds.
nlohmann::json list_dialogs(bool cancel) {
  auto found = nlohmann::json::array();
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (!GTK_IS_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    const gchar* title = gtk_window_get_title(GTK_WINDOW(w->data));
    nlohmann::json entry = {{"title", title != nullptr ? title : ""}};
    if (GTK_IS_FILE_CHOOSER(w->data)) {
      gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(w->data));
      entry["folder"] = folder != nullptr ? folder : "";
      g_free(folder);
    }
    found.push_back(entry);
    if (cancel) gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
  }
  g_list_free(windows);
  return found;
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto* control = static_cast<Control*>(data);
  if ((condition & G_IO_IN) == 0) return G_SOURCE_REMOVE;
  gchar* raw = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr);
  if (status != G_IO_STATUS_NORMAL) {
    g_free(raw);
    return status == G_IO_STATUS_AGAIN ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }
  std::string line(raw, length);
  g_free(raw);
  auto request = nlohmann::json::parse(line, nullptr, false);
  if (!request.is_object()) return G_SOURCE_CONTINUE;
  auto id = request.value("id", 0);
  if (request.contains("dialogs")) {
    say({{"id", id}, {"ok", true}, {"value", list_dialogs(request["dialogs"] == "cancel")}});
    return G_SOURCE_CONTINUE;
  }
  if (request.value("close", false)) {
    say({{"id", id}, {"ok", true}, {"value", nullptr}});
    control->window->close();
    return G_SOURCE_CONTINUE;
  }
  control->window->run_script(
      request.value("js", std::string()), {}, [id](tarnix::Result<std::string> result) {
        if (result) {
          auto value = nlohmann::json::parse(*result, nullptr, false);
          say({{"id", id}, {"ok", true}, {"value", value}});
        } else {
          say({{"id", id}, {"ok", false}, {"error", result.error().message}});
        }
      });
  return G_SOURCE_CONTINUE;
}

}  // namespace

TARNIX_SANDBOX_MODE_BEFORE_LIBRARIES();

int main(int argc, char** argv) {
  static Control control;
  tarnix::shell::DesktopHooks hooks;
  hooks.window_ready = [](tarnix::shell::DesktopWindow& window) {
    control.window = &window;
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, &control);
    say({{"ready", true}});
  };
  hooks.exited = [](tarnix::app::App& app) {
    size_t open = 0;
    if (auto table = app.terminals.table.lock()) open = (*table)->size();
    say({{"exited", true}, {"terminals", open}});
  };
  int status = tarnix::shell::run_desktop_app(argc, argv, tarnix::desktop_test_assets, hooks);
  std::fflush(nullptr);
  std::_Exit(status);
}
