#pragma once
// The hidden web view that hosts the receiver page, and the page's rules as
// the web engine sees them: which navigation may load, which message may be
// relayed. The view reports to its owner through plain callbacks.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace receiver {

class ReceiverView {
 public:
  struct Events {
    std::function<void()> loaded;                                 // the page finished loading
    std::function<void()> lost;                                   // the page failed to load or its process ended
    std::function<void(std::optional<std::string> json)> message;  // nothing: a message that broke a rule
    std::function<void(bool ok)> forwarded;                       // a forwarded command returned
  };

  // A 320 by 180 web view in a window that is never presented, with an
  // ephemeral network session, media that may play without a user action,
  // WebRTC on where the engine has it, the user script at document
  // start in the top frame and the message handler "rtc". token is the one
  // the script wraps each post with (core/text/bridge_post.h).
  ReceiverView(const std::string& script, std::string token, std::string page_uri, Events events);
  ~ReceiverView();
  ReceiverView(const ReceiverView&) = delete;
  ReceiverView& operator=(const ReceiverView&) = delete;

  // Starts loading the receiver page.
  void load();

  // Calls window.receiveCommand with the command parsed from its JSON text
  // in the page (the call's arguments cannot carry a JSON null).
  void forward(std::string command);

 private:
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                 gpointer self);
  static void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_script_message(WebKitUserContentManager* manager, JSCValue* value, gpointer self);
  static void on_call_finished(GObject* view, GAsyncResult* result, gpointer token);

  std::optional<std::string> message_json(JSCValue* value) const;

  std::string token_;
  std::string page_uri_;
  Events events_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  // What a call's completion finds: this view, or null once it is gone.
  std::shared_ptr<ReceiverView*> self_ = std::make_shared<ReceiverView*>(this);
  bool loaded_ = false;
};

}  // namespace receiver
