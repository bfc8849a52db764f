// The discovery recognisers that read one JSON reply: Moonraker's
// /server/info, an /api/version or /api/status body, the Elegoo CC2 UDP
// reply and the SDCP Attributes message, all on the same bytes. A reply
// recognised is never recognised partly: every identity is complete.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/model/printer_protocol.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/text_checks.h"
#include "platform/discovery/discovery_recognisers.h"

namespace {

using tessaline::core::PrinterProtocol;
using tessaline::platform::PrinterDiscoveryIdentity;

constexpr std::size_t body_limit = 16384;

void check_identity(const PrinterDiscoveryIdentity& identity) {
  FUZZ_CHECK(identity.supported);
  fuzz::check_text(identity.model, 80);
  fuzz::check_text(identity.serial, 32);
  fuzz::check_text(identity.firmware_version, 80);
  fuzz::check_text(identity.brand, 80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::input_text(data, size);

  if (tessaline::platform::discovery_moonraker_signature(body)) FUZZ_CHECK(body.size() <= body_limit);
  if (tessaline::platform::discovery_tinymaker_status(body)) FUZZ_CHECK(body.size() <= body_limit);

  if (const auto identity = tessaline::platform::discovery_http_identity(body)) {
    check_identity(*identity);
    FUZZ_CHECK(identity->protocol == PrinterProtocol::tinymaker || identity->protocol == PrinterProtocol::octoprint ||
               identity->protocol == PrinterProtocol::prusalink);
    FUZZ_CHECK(identity->serial.empty() && identity->brand.empty());
  }

  if (const auto identity = tessaline::platform::discovery_elegoo_identity(body, true)) {
    check_identity(*identity);
    FUZZ_CHECK(identity->protocol == PrinterProtocol::elegoo_cc2);
    FUZZ_CHECK(!identity->model.empty() && !identity->serial.empty());
  }

  if (const auto identity = tessaline::platform::discovery_elegoo_identity(body, false)) {
    check_identity(*identity);
    FUZZ_CHECK(identity->protocol == PrinterProtocol::uniformation_sdcp);
    FUZZ_CHECK(!identity->model.empty());
    // The mainboard id, in lower case.
    FUZZ_CHECK(identity->serial.size() == 16 || identity->serial.size() == 32);
    for (const char c : identity->serial) FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  }
  return 0;
}
