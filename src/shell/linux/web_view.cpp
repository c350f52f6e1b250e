/*
 * Builds the WebKitGTK view and connects its signals to the session that serve() sets. Calls from
 * the page arrive in on_ipc, go to the session as JSON text and are answered later through a
 * PendingReply; scripts and event batches go the other way as async function calls. Pages come
 * from the application's own scheme, and on_decide_policy rules on each navigation. The signal
 * handlers use session_ without a check, so serve() must come before the first load. They also
 * hold a plain pointer to the WebView, which must outlive the widget.
 */
#include "shell/linux/web_view.hpp"

#include <libsoup/soup.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "platform/program_search.hpp"
#include "platform/sandbox.hpp"
#include "shell/app_scheme.hpp"

namespace tarnix::shell {
namespace {

// Hands a batch of events to the page's own dispatcher; the data travels as
// an argument, never as script text.
constexpr const char* kDeliverEvents = R"js(
const ipc = globalThis.__tarnix_ipc;
if (!ipc || typeof ipc.dispatch !== "function") return;
for (const [handler, payload] of JSON.parse(batch)) {
  try { ipc.dispatch(handler, payload); } catch (e) { console.error(e); }
}
)js";

// Whether the web process's sandbox can start: its launcher, and user
// namespaces for a process of this user.
bool confinement_possible() {
  // Both must hold; if either is missing, the constructor leaves the sandbox off and prints its
  // message.
  return platform::find_program_on_path("bwrap").has_value() &&
         platform::user_namespaces_available();
}

// One reply of the command channel, answered on the window's thread.
struct PendingReply {
  // The struct holds one reference each on the reply and the context, which drop_pending gives
  // back. The envelope is written before the hand-over to the window's thread and read only after
  // it, so it needs no lock.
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
    // Without a value the page still gets an answer, as an error, instead of waiting for one that
    // never comes.
    webkit_script_message_reply_return_error_message(p->reply, "The reply could not be read.");
  }
  return G_SOURCE_REMOVE;
}

// Runs as the destroy notify after answer_on_main has returned, so that function must not free
// anything of the struct itself.
void drop_pending(gpointer data) {
  auto* p = static_cast<PendingReply*>(data);
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->context);
  delete p;
}

using ScriptDone = std::function<void(Result<std::string>)>;

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptDone> done(static_cast<ScriptDone*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value == nullptr) {
    std::string message = error != nullptr ? error->message : "The script failed.";
    g_clear_error(&error);
    (*done)(fail(message));
    return;
  }
  // The caller gets JSON text in each case: a script that returns nothing gives null, and one that
  // returns the string x gives "x" with its quotes.
  char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  std::string out = text != nullptr ? text : "null";
  g_free(text);
  g_object_unref(value);
  (*done)(out);
}

// Returning no widget refuses the new view, so window.open in the page opens nothing.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

}  // namespace

WebView::WebView(const AppContext& context) : ctx_(context) {
  WebKitWebContext* web = webkit_web_context_new_ephemeral();
  // The web process runs confined where the system lets it; where user
  // namespaces are blocked the confinement would end the program, so the
  // page then runs without it, and says so.
  if (confinement_possible()) {
    // This has to be set before the context starts its first web process, hence before the view
    // exists.
    webkit_web_context_set_sandbox_enabled(web, TRUE);
  } else {
    std::fprintf(stderr, "The web view runs without its sandbox: this system does not allow it.\n");
  }
  webkit_web_context_register_uri_scheme(web, std::string(kAppScheme).c_str(), on_scheme_request,
                                         this, nullptr);
  // Counts the scheme as secure, so its pages are not treated like plain http ones by features
  // that ask for a secure origin.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(web), std::string(kAppScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
  // The detail after the two colons must equal the name registered above, or on_ipc is never
  // called.
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc), this);

  // Both properties can be set only at construction. The new view's reference is floating and is
  // taken over by the container it is added to, so this class does not release it; forget() clears
  // the pointer when the window goes.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                       "user-content-manager", content, nullptr));
  // The view keeps its own references to both objects.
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
}

void WebView::load_front_end() {
  if (view_ == nullptr) return;
  webkit_web_view_load_uri(view_,
                           front_end_address(*ctx_.config, ctx_.config->main_window()).c_str());
}

void WebView::set_background(const GdkRGBA& colour) {
  if (view_ != nullptr) webkit_web_view_set_background_color(view_, &colour);
}

void WebView::run_script(std::string body, std::map<std::string, std::string> args,
                         std::function<void(Result<std::string>)> done) {
  if (view_ == nullptr) {
    done(fail("The window is not open."));
    return;
  }
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  // Each key becomes a variable the script can read, and each value arrives as a string: "5" is
  // text there, not a number.
  for (const auto& [k, v] : args) g_variant_dict_insert(&dict, k.c_str(), "s", v.c_str());
  // The heap copy of the callback belongs to on_script_done from here on.
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), static_cast<gssize>(body.size()), g_variant_dict_end(&dict), nullptr,
      nullptr, nullptr, on_script_done, new ScriptDone(std::move(done)));
}

void WebView::deliver(const std::string& batch) {
  if (view_ == nullptr) return;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "batch", "s", batch.c_str());
  // The length -1 means the script ends at its null character. No callback is given, so the
  // outcome is not looked at, and a page without a dispatcher drops the batch.
  webkit_web_view_call_async_javascript_function(view_, kDeliverEvents, -1,
                                                 g_variant_dict_end(&dict), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

gboolean WebView::on_ipc(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  char* text = jsc_value_to_json(value, 0);
  // A message without a JSON form goes on as an empty string, since the reply can come only out of
  // handle_call.
  std::string message = text != nullptr ? text : "";
  g_free(text);
  const char* uri = self->view_ != nullptr ? webkit_web_view_get_uri(self->view_) : nullptr;
  std::string page = uri != nullptr ? uri : "";

  // The answer may come after this handler has returned, so the reply and the context are both
  // kept by a reference of their own.
  webkit_script_message_reply_ref(reply);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  auto* pending = new PendingReply{reply, context, {}};
  // The outcome callback must run exactly once, as it leads to pending being deleted. If it runs
  // on the window's thread, the answer can be given and pending freed before handle_call returns,
  // so nothing below may touch pending.
  self->session_->handle_call(CallSource{kMainWindow, page}, message,
                              [pending](app::Outcome outcome) {
                                // Any thread: the answer is written on the window's thread.
                                pending->envelope = outcome.envelope();
                                g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT,
                                                           answer_on_main, pending, drop_pending);
                              });
  return TRUE;
}

void WebView::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  // The response is complete before this handler returns, so no reference to the request is
  // needed.
  SchemeResponse answer =
      answer_scheme_request(self->ctx_, webkit_uri_scheme_request_get_uri(request));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    // Replacing means that a name listed twice keeps its last value.
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  }
  // The stream reads the body where it is, without a copy, and frees it with
  // its last reference.
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer held) { delete static_cast<std::string*>(held); },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  // Takes the headers; the content type must travel in them.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the local references; what WebKit still reads stays alive through the
  // response, its stream and the bytes, down to the body.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Only the application's own pages load in the window; a link the person
// follows elsewhere goes to the system's handler through the open_url
// command, which opens only web and mail addresses.
gboolean WebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  // A response decision is of another type than the navigation decision cast to below, so it has
  // to leave first. FALSE hands it to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri != nullptr ? uri : "";
  // The second argument is true for a navigation in an existing frame and false for one that asks
  // for a new window; the third tells a clicked link from a script or a redirect.
  const Navigation decided = decide_navigation(
      target, type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION,
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED);
  if (decided == Navigation::load) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // TRUE below tells WebKit that the decision was made here, so each path must use or ignore it
  // first.
  webkit_policy_decision_ignore(decision);
  if (decided == Navigation::open_outside) self->session_->open_outside(target);
  return TRUE;
}

void WebView::on_web_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason,
                                   gpointer data) {
  auto* self = static_cast<WebView*>(data);
  // While the window closes, the end of the web process is expected and must not start a new page.
  if (self->shut_down_) return;
  // The session hears at once that the old page is gone. The reload then reports its own start
  // through on_load_changed, so page_replaced runs a second time.
  self->session_->page_replaced();
  // Begins again at the first page, not at the address shown before; without a view it does
  // nothing.
  self->load_front_end();
}

void WebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document starts with no subscriptions of its own.
  if (event == WEBKIT_LOAD_STARTED) static_cast<WebView*>(data)->session_->page_replaced();
}

}  // namespace tarnix::shell
