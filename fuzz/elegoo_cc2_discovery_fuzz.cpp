// The reply of an Elegoo CC2 printer to the UDP discovery broadcast.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/text_checks.h"
#include "platform/printers/elegoo_cc2/elegoo_cc2_discovery.h"

// Parses the whole input as a single reply. A refusal ends the run, while an accepted reply must
// have a permitted length and yield an identity within its limits.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply = fuzz::input_text(data, size);
  const auto found = tessaline::platform::parse_elegoo_cc2_discovery(reply);
  if (!found) return 0;
  // Checked after acceptance, so a 4097-byte reply may be refused but must not be parsed into a
  // result.
  FUZZ_CHECK(!reply.empty() && reply.size() <= 4096);
  FUZZ_CHECK(!found->identity.model.empty());
  fuzz::check_text(found->identity.model, 80);
  fuzz::check_text(found->identity.brand, 80);
  fuzz::check_text(found->identity.firmware_version, 48);
  FUZZ_CHECK(tessaline::platform::elegoo_cc2_serial_valid(found->identity.serial));
  return 0;
}
