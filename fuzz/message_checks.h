#pragma once
// What every bridge message the app or the receiver took from outside must
// be, and what its compact text (the line the scan process or the parent
// reads, the data the page gets) must be.
#include <cjson/cJSON.h>

#include <string>
#include <string_view>

#include "app/message/message.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/json_checks.h"
#include "fuzz/utf8_reference.h"

namespace fuzz {

// One line: no byte below 0x20 (a line feed would split it in two for the
// reader on the other end), well-formed UTF-8.
inline bool one_line_text(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return utf8_reference_valid(text);
}

// A "\u0000" escape in the JSON text: a NUL would cut its string short
// for every reader of the tree, so that a check could pass on a part of it.
inline bool has_nul_escape(std::string_view text) {
  for (std::size_t at = text.find("u0000"); at != std::string_view::npos; at = text.find("u0000", at + 1)) {
    std::size_t backslashes = 0;
    while (backslashes < at && text[at - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 1) return true;
  }
  return false;
}

// The message was parsed from text: text is within the limit, well-formed
// and without a NUL, the message an object without a repeated name at any
// level; its compact text is one line that reads back to a message printing
// the same, its copy prints the same, and type() is the member "type"
// exactly when that is a string.
inline void check_message(std::string_view text, const app::Message& message) {
  FUZZ_CHECK(!message.empty());
  FUZZ_CHECK(text.size() <= app::max_message_bytes);
  FUZZ_CHECK(utf8_reference_valid(text));
  FUZZ_CHECK(!has_nul_escape(text));
  FUZZ_CHECK(cJSON_IsObject(message.json()));
  FUZZ_CHECK(shape_of(message.json()).unique_names);

  const std::string compact = message.compact();
  FUZZ_CHECK(!compact.empty());
  FUZZ_CHECK(one_line_text(compact));
  FUZZ_CHECK(message.copy().compact() == compact);
  if (compact.size() <= app::max_message_bytes) {
    const app::Message again = app::parse_message(compact);
    FUZZ_CHECK(!again.empty());
    FUZZ_CHECK(again.compact() == compact);
  }

  const cJSON* type = cJSON_GetObjectItemCaseSensitive(message.json(), "type");
  if (cJSON_IsString(type)) {
    FUZZ_CHECK(message.type() == std::string_view(type->valuestring));
  } else {
    FUZZ_CHECK(!message.type().has_value());
  }
}

}  // namespace fuzz
