#include "app/message/message.h"

#include <string>

#include "core/json/trace_json.h"
#include "core/text/secure_wipe.h"
#include "core/text/utf8_text.h"

namespace app {
namespace {

// cJSON's own nesting limit: nothing it would read is refused for depth.
constexpr std::uint32_t max_depth = 1000;

// A compact print is never longer than the text it was read from by more
// than a small factor (a short number like 9e9 prints in full); this bounds
// the buffer growth for any message the app holds.
constexpr std::size_t max_print_bytes = 256u * 1024u * 1024u;

const tessaline::core::JsonBounds message_bounds{max_message_bytes, max_depth, 0,
                                                 tessaline::core::JsonLexemes::strict};

}  // namespace

Message::Message(tessaline::core::JsonTree tree) : tree_(std::move(tree)) {}

Message Message::of_type(std::string_view type) {
  Message message{tessaline::core::JsonTree(cJSON_CreateObject())};
  return std::move(message.with_text("type", type));
}

Message& Message::with_text(std::string_view name, std::string_view value) {
  if (!tree_) return *this;
  const std::string key(name);
  std::string text(value);
  cJSON_AddItemToObject(tree_.get(), key.c_str(), cJSON_CreateString(text.c_str()));
  tessaline::core::wipe_string(text);
  return *this;
}

Message& Message::with_copy(std::string_view name, const cJSON* value) {
  if (!tree_ || value == nullptr) return *this;
  const std::string key(name);
  cJSON_AddItemToObject(tree_.get(), key.c_str(), cJSON_Duplicate(value, true));
  return *this;
}

std::optional<std::string_view> Message::type() const {
  const char* type = text("type");
  if (type == nullptr) return std::nullopt;
  return std::string_view(type);
}

const char* Message::text(std::string_view name) const {
  const cJSON* node = member(name);
  return cJSON_IsString(node) ? node->valuestring : nullptr;
}

const cJSON* Message::member(std::string_view name) const {
  if (!tree_) return nullptr;
  const std::string key(name);
  return cJSON_GetObjectItemCaseSensitive(tree_.get(), key.c_str());
}

Message Message::copy() const {
  if (!tree_) return {};
  return Message(tessaline::core::JsonTree(cJSON_Duplicate(tree_.get(), true)));
}

std::string Message::compact() const {
  if (!tree_) return {};
  // cJSON's growing printer frees its outgrown buffers unwiped; printing
  // into a buffer of our own, grown and wiped here, leaves nothing behind.
  std::string buffer(4096, '\0');
  while (buffer.size() <= max_print_bytes) {
    if (cJSON_PrintPreallocated(tree_.get(), buffer.data(), static_cast<int>(buffer.size()), false)) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    const std::size_t larger = buffer.size() * 2;
    tessaline::core::wipe_string(buffer);
    buffer.assign(larger, '\0');
  }
  tessaline::core::wipe_string(buffer);
  return {};
}

Message parse_message(std::string_view text) {
  if (!tessaline::core::valid_utf8(text)) return {};
  tessaline::core::JsonTree tree = tessaline::core::parse_bounded_json(text, message_bounds);
  if (!tree || !cJSON_IsObject(tree.get())) return {};
  return Message(std::move(tree));
}

}  // namespace app
