// A message the page posts, as the web engine's JSON writer hands it to the
// app: the bridge message parse, then the two sets of fields the app reads
// from a page message, those of "scan" and those of "save" and "upload",
// each held to a rule written out here on its own.
#include <cjson/cJSON.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "app/controller/scan_fields.h"
#include "app/message/message.h"
#include "app/window/report_export.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/message_checks.h"

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Four dot-separated numbers 0 to 255, each "0" or without a leading zero.
bool canonical_ipv4(std::string_view text) {
  std::size_t parts = 0;
  std::size_t i = 0;
  while (true) {
    const std::size_t start = i;
    unsigned value = 0;
    while (i < text.size() && digit(text[i]) && i - start < 4) value = value * 10 + static_cast<unsigned>(text[i++] - '0');
    const std::size_t length = i - start;
    if (length == 0 || length > 3 || value > 255 || (length > 1 && text[start] == '0')) return false;
    ++parts;
    if (i == text.size()) return parts == 4;
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
}

bool scan_fields_expected(const app::Message& message) {
  const char* target = message.text("target");
  const char* id = message.text("formlabsId");
  const char* secret = message.text("formlabsSecret");
  return target != nullptr && id != nullptr && secret != nullptr && cJSON_IsBool(message.member("media")) &&
         std::strlen(id) <= 512 && std::strlen(secret) <= 1024 && (target[0] == '\0' || canonical_ipv4(target));
}

// A whole number in [low, high], as a JSON number of any spelling.
bool whole_in(const cJSON* node, double low, double high) {
  if (!cJSON_IsNumber(node)) return false;
  const double value = node->valuedouble;
  return std::isfinite(value) && std::trunc(value) == value && value >= low && value <= high;
}

// "desktop-" and a UUID in canonical lower-case text.
bool scan_id_expected(const char* text) {
  constexpr std::string_view pattern = "desktop-xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
  if (text == nullptr || std::strlen(text) != pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = text[i];
    if (pattern[i] != 'x') {
      if (c != pattern[i]) return false;
    } else if (!digit(c) && !(c >= 'a' && c <= 'f')) {
      return false;
    }
  }
  return true;
}

void check_scan_fields(const app::Message& message) {
  const bool valid = app::scan_fields_valid(message);
  FUZZ_CHECK(valid == scan_fields_expected(message));
  if (!valid) return;
  // The scan order carries the same four fields to the scan process, and
  // they pass the same checks there.
  app::Message order = app::Message::of_type("scan");
  order.with_copy("target", message.member("target"))
      .with_copy("media", message.member("media"))
      .with_copy("formlabsId", message.member("formlabsId"))
      .with_copy("formlabsSecret", message.member("formlabsSecret"));
  const std::string line = order.compact();
  FUZZ_CHECK(fuzz::one_line_text(line));
  const app::Message sent = app::parse_message(line);
  FUZZ_CHECK(app::scan_fields_valid(sent));
  for (const char* name : {"target", "formlabsId", "formlabsSecret"}) {
    FUZZ_CHECK(std::strcmp(sent.text(name), message.text(name)) == 0);
  }
  FUZZ_CHECK(cJSON_IsTrue(sent.member("media")) == cJSON_IsTrue(message.member("media")));
}

void check_report_fields(const app::Message& message) {
  const std::optional<app::ReportFields> fields = app::report_fields(message);
  const bool expected = whole_in(message.member("length"), 22, 134217728) &&
                        whole_in(message.member("part"), 1, 64000) && scan_id_expected(message.text("scanId"));
  FUZZ_CHECK(fields.has_value() == expected);
  if (!fields) return;
  FUZZ_CHECK(static_cast<double>(fields->length) == message.member("length")->valuedouble);
  FUZZ_CHECK(static_cast<double>(fields->part) == message.member("part")->valuedouble);
  FUZZ_CHECK(fields->scan_id == message.text("scanId"));
  // The name goes into the save sheet and, unescaped, between the quotes of
  // the upload's form field: letters, digits, "-" and "." only.
  const std::string name = app::report_file_name(*fields);
  FUZZ_CHECK(name == "tessaline-" + fields->scan_id + "-part-" + std::to_string(fields->part) + ".zip");
  for (const char c : name) FUZZ_CHECK(digit(c) || (c >= 'a' && c <= 'z') || c == '-' || c == '.');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::input_text(data, size);
  const app::Message message = app::parse_message(text);
  if (message.empty()) return 0;
  fuzz::check_message(text, message);
  check_scan_fields(message);
  check_report_fields(message);
  return 0;
}
