#include "app/gtk/page_batch.h"

#include <memory>

#include "core/text/secure_wipe.h"

namespace app {
namespace {

void wipe_and_delete(gpointer text) {
  std::unique_ptr<std::string> owned(static_cast<std::string*>(text));
  tessaline::core::wipe_string(*owned);
}

// A variant over the text's own bytes (its NUL included when with_nul), not
// a copy of them; the text is wiped when the variant lets go of it.
GVariant* variant_over(std::unique_ptr<std::string> text, const GVariantType* type, bool with_nul) {
  const std::size_t size = text->size() + (with_nul ? 1 : 0);
  const char* data = text->c_str();
  return g_variant_new_from_data(type, data, size, FALSE, wipe_and_delete, text.release());
}

}  // namespace

GVariant* page_batch_arguments(const std::vector<std::string>& messages) {
  std::size_t length = 2;
  for (const std::string& message : messages) length += message.size() + 1;
  auto json = std::make_unique<std::string>();
  json->reserve(length);
  json->push_back('[');
  for (const std::string& message : messages) {
    if (json->size() > 1) json->push_back(',');
    json->append(message);
  }
  json->push_back(']');

  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "value", variant_over(std::move(json), G_VARIANT_TYPE_STRING, true));
  GVariant* tree = g_variant_ref_sink(g_variant_builder_end(&builder));
  // Serialised into a buffer of ours as well: whoever reads the variant's
  // bytes would otherwise make GLib serialise it into a copy of its own,
  // which it frees unwiped.
  auto serialised = std::make_unique<std::string>(g_variant_get_size(tree), '\0');
  g_variant_store(tree, serialised->data());
  g_variant_unref(tree);
  return g_variant_ref_sink(variant_over(std::move(serialised), G_VARIANT_TYPE("a{sv}"), false));
}

}  // namespace app
