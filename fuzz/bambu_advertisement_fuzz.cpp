// One SSDP datagram read as a Bambu printer's advertisement.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/text_checks.h"
#include "platform/discovery/discovery_recognisers.h"

// Feeds the whole input to the recogniser as one datagram and holds any advertisement it accepts
// to limits on datagram size, serial, model and name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view datagram = fuzz::input_text(data, size);
  const auto advertisement = tessaline::platform::discovery_bambu_advertisement(datagram);
  // Refusal is a valid outcome for arbitrary bytes; the checks below dereference the result.
  if (!advertisement) return 0;
  FUZZ_CHECK(datagram.size() <= 1536);
  FUZZ_CHECK(advertisement->serial.size() >= 8 && advertisement->serial.size() <= 32);
  for (const char c : advertisement->serial) {
    // Bytes above 0x7F fail these ranges whether char is signed or not.
    FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
  }
  fuzz::check_text(advertisement->model, 96);
  fuzz::check_text(advertisement->name, 48);
  return 0;
}
