#include "receiver/rtc/receiver_view.h"

#include <cstring>
#include <string_view>

#include "core/text/bridge_post.h"
#include "core/text/secure_wipe.h"

namespace receiver {
namespace {

constexpr int view_width = 320;
constexpr int view_height = 180;

// The command arrives as JSON text and is parsed in the page, so that every
// JSON value (null included) reaches the page as the parent wrote it.
constexpr const char* forward_body = "window.receiveCommand(JSON.parse(command));";

bool same_uri(const char* uri, const std::string& page_uri) { return uri != nullptr && page_uri == uri; }

// An object JSON writes as an object: not an array, not a function.
bool plain_object(JSCValue* value) {
  return value != nullptr && jsc_value_is_object(value) && !jsc_value_is_array(value) && !jsc_value_is_function(value);
}

// The text of a string member of a post's wrapper; empty when it is missing
// or no string, which no sender check accepts.
std::string wrapper_text(JSCValue* wrapper, const char* name) {
  JSCValue* member = jsc_value_object_get_property(wrapper, name);
  std::string text;
  if (member != nullptr && jsc_value_is_string(member)) {
    gchar* value = jsc_value_to_string(member);
    if (value != nullptr) text = value;
    g_free(value);
  }
  if (member != nullptr) g_object_unref(member);
  return text;
}

// A command may carry a printer's credentials: its text leaves this process
// only through the call, and the buffer the call's argument points into is
// wiped when the argument goes.
void wipe_command(gpointer data) {
  auto* text = static_cast<std::string*>(data);
  tessaline::core::wipe_string(*text);
  delete text;
}

GVariant* command_arguments(std::string command) {
  auto* text = new std::string(std::move(command));
  GVariant* value = g_variant_new_from_data(G_VARIANT_TYPE_STRING, text->c_str(), text->size() + 1, TRUE,
                                            wipe_command, text);
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "command", value);
  return g_variant_dict_end(&arguments);
}

}  // namespace

ReceiverView::ReceiverView(const std::string& script, std::string token, std::string page_uri, Events events)
    : token_(std::move(token)), page_uri_(std::move(page_uri)), events_(std::move(events)) {
  cancellable_ = g_cancellable_new();

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, TRUE);

  content_ = webkit_user_content_manager_new();
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler(content_, "rtc", nullptr);
  g_signal_connect(content_, "script-message-received::rtc", G_CALLBACK(on_script_message), this);

  // Nothing the page stores outlives the program.
  WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "settings", settings,
                                       "user-content-manager", content_, nullptr));
  g_object_unref(session);
  g_object_unref(settings);
  g_object_ref_sink(view_);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_terminated), this);

  // GTK 4 gives a widget a display only inside a window; the window is
  // never presented.
  window_ = GTK_WINDOW(gtk_window_new());
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_default_size(window_, view_width, view_height);
  gtk_widget_set_size_request(GTK_WIDGET(view_), view_width, view_height);
  gtk_window_set_child(window_, GTK_WIDGET(view_));
}

ReceiverView::~ReceiverView() {
  *self_ = nullptr;
  g_cancellable_cancel(cancellable_);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  gtk_window_destroy(window_);
  g_object_unref(view_);
  g_object_unref(content_);
  g_object_unref(cancellable_);
}

void ReceiverView::load() { webkit_web_view_load_uri(view_, page_uri_.c_str()); }

void ReceiverView::forward(std::string command) {
  webkit_web_view_call_async_javascript_function(view_, forward_body, -1, command_arguments(std::move(command)),
                                                 nullptr, nullptr, cancellable_, on_call_finished,
                                                 new std::shared_ptr<ReceiverView*>(self_));
}

void ReceiverView::on_call_finished(GObject* view, GAsyncResult* result, gpointer token) {
  auto* self = static_cast<std::shared_ptr<ReceiverView*>*>(token);
  ReceiverView* receiver_view = **self;
  delete self;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  const bool ok = value != nullptr;
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  if (receiver_view != nullptr) receiver_view->events_.forwarded(ok);
}

gboolean ReceiverView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer self) {
  const std::string& page_uri = static_cast<ReceiverView*>(self)->page_uri_;
  bool allowed = false;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Which frame a navigation is for is known only at the response
      // stage; here only the address is checked.
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      allowed = same_uri(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)), page_uri);
      break;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Only the main frame may hold the page: every frame load is cancelled,
      // the receiver page's own included.
      WebKitResponsePolicyDecision* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      allowed = webkit_response_policy_decision_is_main_frame_main_resource(response) &&
                same_uri(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)), page_uri);
      break;
    }
    default:  // new windows
      break;
  }
  if (allowed) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void ReceiverView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* receiver_view = static_cast<ReceiverView*>(self);
  if (event != WEBKIT_LOAD_FINISHED || receiver_view->loaded_) return;
  if (!same_uri(webkit_web_view_get_uri(view), receiver_view->page_uri_)) return;
  receiver_view->loaded_ = true;
  receiver_view->events_.loaded();
}

gboolean ReceiverView::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer self) {
  auto* receiver_view = static_cast<ReceiverView*>(self);
  // A cancelled navigation elsewhere fails too; only the page's own load
  // before it ever finished loses the page.
  if (!receiver_view->loaded_ && same_uri(uri, receiver_view->page_uri_)) receiver_view->events_.lost();
  return TRUE;  // no error page
}

void ReceiverView::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
  static_cast<ReceiverView*>(self)->events_.lost();
}

void ReceiverView::on_script_message(WebKitUserContentManager*, JSCValue* value, gpointer self) {
  auto* receiver_view = static_cast<ReceiverView*>(self);
  receiver_view->events_.message(receiver_view->message_json(value));
}

std::optional<std::string> ReceiverView::message_json(JSCValue* value) const {
  // The main frame must hold the receiver page, and the post must have come
  // through its bridge: a frame posting to the handler itself has no token.
  if (!same_uri(webkit_web_view_get_uri(view_), page_uri_)) return std::nullopt;
  if (!plain_object(value) ||
      !tessaline::core::bridge_post_accepted(wrapper_text(value, tessaline::core::bridge_token_member),
                                             wrapper_text(value, tessaline::core::bridge_url_member), token_,
                                             page_uri_)) {
    return std::nullopt;
  }
  JSCValue* body = jsc_value_object_get_property(value, tessaline::core::bridge_body_member);
  char* json = plain_object(body) ? jsc_value_to_json(body, 0) : nullptr;
  if (body != nullptr && json == nullptr) {
    // A value JSON cannot write (a cycle, a big integer) leaves an
    // exception behind in the context.
    jsc_context_clear_exception(jsc_value_get_context(body));
  }
  if (body != nullptr) g_object_unref(body);
  if (json == nullptr) return std::nullopt;
  std::string text(json, std::strlen(json));
  g_free(json);
  return text;
}

}  // namespace receiver
