// The floor the desktop program is measured against: a GTK window holding
// one web view with an ephemeral web context, its web process confined or
// not as the first argument says ("sandbox" or "open"), loading
// bare://page/index.html, whose files it serves from the folder given as the
// second argument. It answers the same control channel on standard input as
// the desktop test host: {"id": N, "js": BODY} runs BODY as an async
// function in the page and prints "@@" and {"id": N, "ok": ..., "value": ...};
// {"id": N, "close": true} closes the window and ends the program.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

namespace {

std::string g_folder;
WebKitWebView* g_view = nullptr;
GtkWidget* g_window = nullptr;

void say(const nlohmann::json& line) {
  std::printf("@@%s\n", line.dump().c_str());
  std::fflush(stdout);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = g_folder + webkit_uri_scheme_request_get_path(request);
  gchar* bytes = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &bytes, &size, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* type = g_str_has_suffix(path.c_str(), ".html")  ? "text/html"
                     : g_str_has_suffix(path.c_str(), ".js")  ? "text/javascript"
                     : g_str_has_suffix(path.c_str(), ".css") ? "text/css"
                                                              : "application/octet-stream";
  GInputStream* stream =
      g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type);
  g_object_unref(stream);
}

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto id = static_cast<long>(reinterpret_cast<intptr_t>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value == nullptr) {
    say({{"id", id}, {"ok", false}, {"error", error != nullptr ? error->message : "failed"}});
    g_clear_error(&error);
    return;
  }
  char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  say({{"id", id},
       {"ok", true},
       {"value", nlohmann::json::parse(text != nullptr ? text : "null")}});
  g_free(text);
  g_object_unref(value);
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer) {
  if ((condition & G_IO_IN) == 0) return G_SOURCE_REMOVE;
  gchar* raw = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr);
  if (status != G_IO_STATUS_NORMAL) {
    g_free(raw);
    return status == G_IO_STATUS_AGAIN ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }
  auto request = nlohmann::json::parse(std::string(raw, length), nullptr, false);
  g_free(raw);
  if (!request.is_object()) return G_SOURCE_CONTINUE;
  long id = request.value("id", 0L);
  if (request.value("close", false)) {
    say({{"id", id}, {"ok", true}, {"value", nullptr}});
    gtk_widget_destroy(g_window);
    return G_SOURCE_CONTINUE;
  }
  std::string body = request.value("js", std::string());
  webkit_web_view_call_async_javascript_function(
      g_view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      on_script_done, reinterpret_cast<gpointer>(static_cast<intptr_t>(id)));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bare_window sandbox|open FOLDER\n");
    return 2;
  }
  g_folder = argv[2];
  gtk_init(&argc, &argv);
  WebKitWebContext* web = webkit_web_context_new_ephemeral();
  webkit_web_context_set_sandbox_enabled(web, std::strcmp(argv[1], "sandbox") == 0);
  webkit_web_context_register_uri_scheme(web, "bare", on_request, nullptr, nullptr);
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, nullptr));
  g_object_unref(web);
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(g_window), 1240, 800);
  gtk_container_add(GTK_CONTAINER(g_window), GTK_WIDGET(g_view));
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(g_window);
  webkit_web_view_load_uri(g_view, "bare://page/index.html");
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
  gtk_main();
  return 0;
}
