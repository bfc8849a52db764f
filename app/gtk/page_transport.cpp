// The page's side of the bridge: posts arriving from the scanner view's
// "scanner" handler, and the archive reads of the report export.
#include <cstring>

#include "app/gtk/page_batch.h"
#include "app/gtk/scanner_window.h"
#include "app/window/bridge_script.h"
#include "core/text/bridge_post.h"
#include "core/text/secure_wipe.h"

namespace app {
namespace {

using ChunkDone = std::function<void(std::optional<std::string>)>;

std::optional<std::string> string_member(JSCValue* object, const char* name) {
  JSCValue* member = jsc_value_object_get_property(object, name);
  std::optional<std::string> text;
  if (member != nullptr && jsc_value_is_string(member)) {
    gchar* value = jsc_value_to_string(member);
    text = value;
    g_free(value);
  }
  if (member != nullptr) g_object_unref(member);
  return text;
}

void chunk_read(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<ChunkDone> done(static_cast<ChunkDone*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    if (error != nullptr) g_error_free(error);
    (*done)(std::nullopt);
    return;
  }
  std::optional<std::string> text;
  if (jsc_value_is_string(value)) {
    gchar* chunk = jsc_value_to_string(value);
    text = chunk;
    g_free(chunk);
  }
  g_object_unref(value);
  (*done)(std::move(text));
}

}  // namespace

void ScannerWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, gpointer self) {
  static_cast<ScannerWindow*>(self)->receive(value);
}

void ScannerWindow::receive(JSCValue* value) {
  if (shut_down_ || !jsc_value_is_object(value)) return;
  const std::optional<std::string> token = string_member(value, tessaline::core::bridge_token_member);
  const std::optional<std::string> url = string_member(value, tessaline::core::bridge_url_member);
  if (!token || !url || !tessaline::core::bridge_post_accepted(*token, *url, token_, home_)) return;
  JSCValue* body = jsc_value_object_get_property(value, tessaline::core::bridge_body_member);
  gchar* json = body == nullptr ? nullptr : jsc_value_to_json(body, 0);
  if (body != nullptr) g_object_unref(body);
  if (json == nullptr) return;
  Message message = parse_message(json);
  // The text may carry a printer credential or the cloud id's secret.
  tessaline::core::wipe_bytes(json, std::strlen(json));
  g_free(json);
  controller_->receive(SenderView::scanner, std::move(message));
}

void ScannerWindow::deliver(const std::vector<std::string>& messages, std::function<void()> done) {
  // One JSON array of the messages' texts, parsed by the delivery script.
  // Ours until the call has taken it: the call does not take a floating
  // reference, which would otherwise leak every batch.
  GVariant* batch = page_batch_arguments(messages);
  // The next batch waits for this one's answer; an error of the script in
  // the page is the page's, and a page that is gone answers with an error.
  webkit_web_view_call_async_javascript_function(
      scanner_, delivery_script, -1, batch, nullptr, nullptr, pending_,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<std::function<void()>> finished(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);
        (*finished)();
      },
      new std::function<void()>(std::move(done)));
  g_variant_unref(batch);
}

void ScannerWindow::read_archive_chunk(std::uint64_t offset, std::uint64_t count,
                                       std::function<void(std::optional<std::string>)> done) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "offset", g_variant_new_uint64(offset));
  g_variant_builder_add(&arguments, "{sv}", "count", g_variant_new_uint64(count));
  GVariant* range = g_variant_ref_sink(g_variant_builder_end(&arguments));
  webkit_web_view_call_async_javascript_function(scanner_, read_chunk_script, -1, range, nullptr, nullptr, pending_,
                                                 chunk_read, new ChunkDone(std::move(done)));
  g_variant_unref(range);
}

}  // namespace app
