// The page's string catalogue as the app reads it at start: the first line
// of the input is the user's first preferred language tag ("*" for none),
// the rest the bytes of strings.json. Checked:
// - the language: a tag names a UI language exactly when it begins with that
//   language's code, in that case; whatever follows the code (a region as in
//   "de-AT" or "de_AT", a charset) is not read, and a code with any letter in
//   the other case is no UI language; no match and no tag mean English;
// - the catalogue is taken exactly when the strict reader takes the bytes
//   and a second, lenient reader sees an object of string arrays; it keeps
//   the bytes unchanged and the "back" labels that the lenient reader sees;
// - the back labels come from the member named exactly "back" only: a
//   language that member reaches gets its own entry, every other one the
//   same fallback, the first entry or "Back" (see check_labels);
// - the bridge script carries the token and the bytes in standard Base64.
#include <cjson/cJSON.h>

#include <algorithm>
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

// The UI languages in the order of the catalogue's "back" labels. Written
// out here rather than taken from the app's header, so that a list that
// loses, gains or reorders a language fails the checks below.
constexpr std::string_view languages[] = {"en", "pl", "es", "fr", "de", "zh"};
constexpr std::size_t language_count = std::size(languages);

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

// The member named exactly "back" (byte for byte, case included: "Back",
// "backDE" or "back " are other members), found by walking the names; the
// strict reader refuses a repeated name, so there is at most one.
const cJSON* back_member(const cJSON* object) {
  const cJSON* found = nullptr;
  for (const cJSON* member = object->child; member != nullptr; member = member->next) {
    if (std::string_view(member->string) != "back") continue;
    FUZZ_CHECK(found == nullptr);
    found = member;
  }
  return found;
}

std::vector<std::string> entries_of(const cJSON* member) {
  std::vector<std::string> entries;
  for (const cJSON* entry = member == nullptr ? nullptr : member->child; entry != nullptr; entry = entry->next) {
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

char upper(char lower) { return static_cast<char>(lower - 'a' + 'A'); }

void check_language(std::optional<std::string_view> tag) {
  const std::size_t index = app::ui_language_index(tag);
  FUZZ_CHECK(index < language_count);
  // A language other than English is chosen exactly when its code begins
  // the tag; everything else falls back to English.
  for (std::size_t i = 1; i < language_count; ++i) {
    FUZZ_CHECK((tag && tag->starts_with(languages[i])) == (index == i));
  }
  FUZZ_CHECK(app::ui_language_index(std::nullopt) == 0);

  // Each code followed by this tag's tail names its own language, whatever
  // the tail; the same code with either letter upper case names none.
  const std::string_view tail = tag ? tag->substr(std::min<std::size_t>(2, tag->size())) : "";
  for (std::size_t i = 0; i < language_count; ++i) {
    for (unsigned spelling = 0; spelling < 4; ++spelling) {
      std::string variant(languages[i]);
      if ((spelling & 1) != 0) variant[0] = upper(variant[0]);
      if ((spelling & 2) != 0) variant[1] = upper(variant[1]);
      variant += tail;
      FUZZ_CHECK(app::ui_language_index(variant) == (spelling == 0 ? i : 0));
    }
  }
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

// The back labels as properties of the input, one language at a time:
// - a language whose own place (en, pl, es, fr, de, zh) the member "back"
//   reaches shows what stands there in the input;
// - the others show a label the input holds at "back"'s first place, all
//   the same one, or "Back" when there is no "back" or it is empty.
// Nothing about any other member, whatever its name, bears on a label.
void check_labels(const app::UiCatalogue& catalogue, const cJSON* member) {
  const std::vector<std::string> input = entries_of(member);
  std::optional<std::string> fallback;
  for (std::size_t i = 0; i < language_count; ++i) {
    const std::string label = app::back_label(catalogue, i);
    if (i < input.size()) {
      FUZZ_CHECK(label == input[i]);
      continue;
    }
    if (!fallback) fallback = label;
    FUZZ_CHECK(label == *fallback);
    FUZZ_CHECK(label == (input.empty() ? "Back" : input.front()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::input_text(data, size);
  const std::size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return 0;
  const std::string_view first = text.substr(0, line_end);
  check_language(first == "*" ? std::nullopt : std::optional<std::string_view>(first));

  const std::string bytes(text.substr(line_end + 1));
  const std::optional<app::UiCatalogue> catalogue = app::parse_catalogue(bytes);
  check_script(bytes);
  const app::Message strict = app::parse_message(bytes);
  if (strict.empty()) {
    FUZZ_CHECK(!catalogue);
    return 0;
  }
  fuzz::check_message(bytes, strict);

  // The lenient reader takes whatever the strict one does; its tree decides
  // the shape and gives the labels.
  const tessaline::core::JsonTree lenient(cJSON_ParseWithLength(bytes.data(), bytes.size()));
  FUZZ_CHECK(lenient && cJSON_IsObject(lenient.get()));
  FUZZ_CHECK(catalogue.has_value() == string_arrays(lenient.get()));
  if (!catalogue) return 0;
  FUZZ_CHECK(catalogue->bytes == bytes);
  const cJSON* back = back_member(lenient.get());
  FUZZ_CHECK(catalogue->back == entries_of(back));
  check_labels(*catalogue, back);
  return 0;
}
