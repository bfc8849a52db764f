// An SDCP printer's Attributes object (the "Data" member of the message, or
// the whole document when it has none) decoded into its identity, with the
// fallback mainboard id the first part of the input gives, and the same
// object read as a Status.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/text_checks.h"
#include "platform/json/bounded_json.h"
#include "platform/printers/sdcp/sdcp_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> parts = fuzz::input_parts(fuzz::input_text(data, size), 2);
  const std::string_view fallback = parts[0];
  const auto root = tessaline::platform::bounded_json::parse(parts[1], 16384);
  const cJSON* attributes = cJSON_GetObjectItemCaseSensitive(root.get(), "Data");
  if (attributes == nullptr) attributes = root.get();

  tessaline::platform::ElegooIdentity identity;
  identity.model = "before";
  if (tessaline::platform::sdcp_decode_identity(attributes, identity, fallback)) {
    FUZZ_CHECK(!identity.model.empty());
    fuzz::check_text(identity.model, 80);
    fuzz::check_text(identity.brand, 80);
    fuzz::check_text(identity.firmware_version, 80);
    FUZZ_CHECK(tessaline::platform::elegoo_sdcp_valid_mainboard_id(identity.serial));
    for (const char c : identity.serial) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  } else {
    FUZZ_CHECK(identity.model == "before" && identity.serial.empty());  // left unchanged
  }
  tessaline::platform::sdcp_fdm_status(attributes);
  return 0;
}
