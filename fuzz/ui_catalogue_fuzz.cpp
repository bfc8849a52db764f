// The page's string catalogue as the app reads it at start: the first line
// of the input is the user's first preferred language ("*" for none), the
// rest the bytes of strings.json. The catalogue is taken exactly when it is
// a strict JSON object of string arrays; the back label comes from it by
// the language's position; the page gets the bytes back unchanged through
// the Base64 text in the bridge script.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/message/message.h"
#include "app/window/base64_text.h"
#include "app/window/bridge_script.h"
#include "app/window/ui_catalogue.h"
#include "core/json/json_tree.h"
#include "fuzz/base64_reference.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/message_checks.h"

namespace {

constexpr std::string_view token = "00112233445566778899aabbccddeeff";
constexpr std::string_view origin = "https://cloud.example.test/";

// Every member an array whose every entry is a string.
bool string_arrays(const cJSON* object) {
  for (const cJSON* member = object->child; member != nullptr; member = member->next) {
    if (!cJSON_IsArray(member)) return false;
    for (const cJSON* entry = member->child; entry != nullptr; entry = entry->next) {
      if (!cJSON_IsString(entry)) return false;
    }
  }
  return true;
}

std::vector<std::string> back_entries(const cJSON* object) {
  std::vector<std::string> entries;
  const cJSON* back = cJSON_GetObjectItemCaseSensitive(object, "back");
  for (const cJSON* entry = back == nullptr ? nullptr : back->child; entry != nullptr; entry = entry->next) {
    entries.emplace_back(entry->valuestring);
  }
  return entries;
}

// The text between the first `before` and the next `after`.
std::string_view between(std::string_view text, std::string_view before, std::string_view after) {
  const std::size_t start = text.find(before);
  FUZZ_CHECK(start != std::string_view::npos);
  text.remove_prefix(start + before.size());
  const std::size_t end = text.find(after);
  FUZZ_CHECK(end != std::string_view::npos);
  return text.substr(0, end);
}

void check_script(const std::string& bytes) {
  const std::string encoded = app::base64_encode(bytes);
  FUZZ_CHECK(encoded == fuzz::base64_reference_encode(bytes));
  FUZZ_CHECK(app::base64_decode_strict(encoded) == bytes);
  const std::string script = app::bridge_script(bytes, token);
  FUZZ_CHECK(between(script, "const token = \"", "\";") == token);
  const std::string_view carried = between(script, "atob(\"", "\");");
  FUZZ_CHECK(fuzz::base64_reference_decode(carried) == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::input_text(data, size);
  const std::size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return 0;
  const std::string_view first = text.substr(0, line_end);
  const std::optional<std::string_view> language =
      first == "*" ? std::nullopt : std::optional<std::string_view>(first);
  const std::string bytes(text.substr(line_end + 1));

  const std::size_t index = app::ui_language_index(language);
  FUZZ_CHECK(index < std::size(app::ui_languages));
  const std::string_view code = language ? language->substr(0, 2) : "en";
  FUZZ_CHECK(index == 0 || code == app::ui_languages[index]);

  const app::Message strict = app::parse_message(bytes);
  const std::optional<app::UiCatalogue> catalogue = app::parse_catalogue(bytes);
  FUZZ_CHECK(catalogue.has_value() == (!strict.empty() && string_arrays(strict.json())));
  check_script(bytes);
  if (!catalogue) return 0;
  fuzz::check_message(bytes, strict);
  FUZZ_CHECK(catalogue->bytes == bytes);

  // The lenient reader of the same bytes sees the same shape and labels.
  const tessaline::core::JsonTree lenient(cJSON_ParseWithLength(bytes.data(), bytes.size()));
  FUZZ_CHECK(lenient && cJSON_IsObject(lenient.get()) && string_arrays(lenient.get()));
  FUZZ_CHECK(catalogue->back == back_entries(lenient.get()));

  const std::string label = app::back_label(*catalogue, index);
  if (index < catalogue->back.size()) {
    FUZZ_CHECK(label == catalogue->back[index]);
  } else if (!catalogue->back.empty()) {
    FUZZ_CHECK(label == catalogue->back.front());
  } else {
    FUZZ_CHECK(label == "Back");
  }
  FUZZ_CHECK(app::back_title(label, origin) == "\u2039  " + label + "    \u00b7    " + std::string(origin));
  return 0;
}
