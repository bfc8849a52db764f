// What the two web views may load, asked by WebKitGTK at the action and the
// response stage, their load failures and their permission requests.
#include "app/gtk/scanner_window.h"

namespace app {
namespace {

std::optional<std::string_view> optional_text(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string_view(text);
}

LoadFailure failure_of(const GError* error) {
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return LoadFailure::cancelled;
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return LoadFailure::policy_interrupted;
  }
  return LoadFailure::other;
}

}  // namespace

void ScannerWindow::connect_view(WebKitWebView* view) {
  webkit_settings_set_enable_back_forward_navigation_gestures(webkit_web_view_get_settings(view), FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), this);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), this);
}

gboolean ScannerWindow::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
  auto* window = static_cast<ScannerWindow*>(self);
  Verdict verdict = Verdict::cancel;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    verdict = window->rules_->action(window->which(view), optional_text(uri), false);
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    verdict = window->rules_->response(
        window->which(view), optional_text(webkit_uri_response_get_uri(response)),
        webkit_response_policy_decision_is_main_frame_main_resource(response_decision),
        webkit_response_policy_decision_is_mime_type_supported(response_decision));
  }
  // New windows are always refused; so is anything this port does not know.
  if (verdict == Verdict::allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void ScannerWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<ScannerWindow*>(self);
  if (event == WEBKIT_LOAD_STARTED) window->rules_->load_started(window->which(view));
  if (event == WEBKIT_LOAD_COMMITTED) window->rules_->load_committed(window->which(view));
}

gboolean ScannerWindow::on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar*, GError* error,
                                       gpointer self) {
  auto* window = static_cast<ScannerWindow*>(self);
  // Only a load that failed before its page was committed ends the sign-in.
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
    window->rules_->load_failed(window->which(view), failure_of(error));
  }
  return FALSE;
}

gboolean ScannerWindow::on_tls_errors(WebKitWebView* view, gchar*, GTlsCertificate*, GTlsCertificateFlags,
                                      gpointer self) {
  // No exception is ever made for a certificate: the load has failed.
  auto* window = static_cast<ScannerWindow*>(self);
  window->rules_->load_failed(window->which(view), LoadFailure::other);
  return TRUE;
}

gboolean ScannerWindow::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  // No page of the app may use the camera or the microphone.
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace app
