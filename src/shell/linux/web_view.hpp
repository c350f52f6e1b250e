#pragma once
// The window's web view on WebKitGTK: the application's scheme, the command
// channel, the navigation policy, scripts run in the page and the delivery
// of events. It serves one DesktopSession.

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>

#include "base/error.hpp"
#include "shell/app_context.hpp"
#include "shell/desktop_session.hpp"

namespace tarnix::shell {

class WebView {
 public:
  // `context` must outlive the view, and the session it serves too.
  explicit WebView(const AppContext& context);

  void serve(DesktopSession* session) { session_ = session; }
  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  // Whether the view is still shown (not yet destroyed with its window).
  bool alive() const { return view_ != nullptr; }
  void forget() { view_ = nullptr; }
  // From now on nothing is loaded again when the web process ends.
  void shut_down() { shut_down_ = true; }

  // Loads the window's first page (front_end_address).
  void load_front_end();
  // The colour the view shows where the page has drawn nothing yet.
  void set_background(const GdkRGBA& colour);
  // Runs `body` as an async function in the page with the string `args`.
  void run_script(std::string body, std::map<std::string, std::string> args,
                  std::function<void(Result<std::string>)> done);
  // Hands a batch of events to the page's own dispatcher.
  void deliver(const std::string& batch);

 private:
  static gboolean on_ipc(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static void on_web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                   gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);

  const AppContext& ctx_;
  DesktopSession* session_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool shut_down_ = false;
};

}  // namespace tarnix::shell
