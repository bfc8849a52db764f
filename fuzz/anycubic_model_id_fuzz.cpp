// What identifies an Anycubic printer: the "modelId" of its /info document
// (any JSON value, parsed by the bounded front end) and the model label an
// SSDP reply's free model text names (the same bytes, read as text).
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include "core/json/trace_json.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/printers/anycubic/anycubic_model_labels.h"
#include "platform/printers/anycubic/anycubic_model_id.h"

namespace {

bool id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::input_text(data, size);

  const auto document = tessaline::core::parse_bounded_json(text);
  const std::string id = tessaline::platform::anycubic_model_id(document.get());
  FUZZ_CHECK(id.size() <= 16);
  for (const char c : id) FUZZ_CHECK(id_character(c));
  const cJSON* value = cJSON_GetObjectItemCaseSensitive(document.get(), "modelId");
  if (!id.empty() && cJSON_IsString(value)) FUZZ_CHECK(id == value->valuestring);
  if (!id.empty() && cJSON_IsNumber(value)) {
    // A number is written back in plain decimal, exactly its value.
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
    FUZZ_CHECK(error == std::errc() && end == id.data() + id.size() && id.front() != '0');
    FUZZ_CHECK(number >= 1 && number <= 2147483647 && static_cast<double>(number) == value->valuedouble);
  }

  const char* label = tessaline::platform::discovery_anycubic_model_label(text);
  FUZZ_CHECK(label != nullptr);
  bool known = std::strlen(label) == 0;
  for (const char* candidate : tessaline::platform::anycubic_model_labels) {
    if (std::strcmp(label, candidate) == 0) known = true;
  }
  FUZZ_CHECK(known);
  return 0;
}
