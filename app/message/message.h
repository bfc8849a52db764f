#pragma once
// The bridge message: a JSON object whose string member "type" names it. The
// page, the scan process and the app all speak in these. A message may carry
// a secret (a printer credential, the cloud id's secret), so its tree is
// wiped when it goes.
#include <cjson/cJSON.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_tree.h"

namespace app {

class Message {
 public:
  // No message: what a refused text parses to.
  Message() = default;

  // A new object holding only {"type": type}.
  static Message of_type(std::string_view type);

  // Adds a member (names are the app's own, never repeated by a caller).
  Message& with_text(std::string_view name, std::string_view value);
  // A deep copy of value under name; value is left as it is.
  Message& with_copy(std::string_view name, const cJSON* value);

  bool empty() const { return !tree_; }
  const cJSON* json() const { return tree_.get(); }

  // The member "type" when it is a string; nothing otherwise.
  std::optional<std::string_view> type() const;
  // The member of this exact name; null when there is none.
  const cJSON* member(std::string_view name) const;
  // The member's text when it is a string; null otherwise.
  const char* text(std::string_view name) const;

  Message copy() const;

  // Compact JSON text of the whole object; empty when it cannot be printed.
  // Printing goes into buffers of its own that are wiped, so a secret in the
  // message leaves no copy behind in freed memory.
  std::string compact() const;

 private:
  explicit Message(tessaline::core::JsonTree tree);
  tessaline::core::JsonTree tree_;

  friend Message parse_message(std::string_view text);
};

// The longest line or page body the app takes.
inline constexpr std::size_t max_message_bytes = 8388608;

// One message from its JSON text: at most max_message_bytes of UTF-8, JSON
// by the strict grammar (cJSON reading the explicit length, nothing after the
// value but white space), an object at the top whose member names do not
// repeat at any level (no second value can hide behind a name). A message
// without a string "type" still parses; empty on any refusal.
Message parse_message(std::string_view text);

}  // namespace app
