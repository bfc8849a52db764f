// An Elegoo printer's SDCP messages, up to four, fed to one parser a second
// apart: a rejection sticks, and every snapshot normalises cleanly.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/model/printer_snapshot.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/job_checks.h"
#include "fuzz/text_checks.h"
#include "platform/printers/sdcp/elegoo_sdcp_parser.h"

namespace {

// Drives one parser through four messages on a made-up clock and takes a snapshot after each,
// rejected ones included. The local rejected flag mirrors what the parser should remember, and is
// compared with its fault and readiness at each step.
constexpr std::uint32_t printer_id = 3;
constexpr const char* mainboard = "0123456789abcdef";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tessaline::platform::SdcpIngest;
  // A short input still gives four messages, the unreached ones being empty, at times 1000, 2000,
  // 3000 and 4000.
  const std::vector<std::string_view> messages = fuzz::input_parts(fuzz::input_text(data, size), 4);
  tessaline::platform::ElegooSdcpParser parser(printer_id, mainboard);
  std::uint64_t now = 1000;
  bool rejected = false;
  for (const std::string_view message : messages) {
    const SdcpIngest result = parser.ingest(message, now);
    FUZZ_CHECK(!rejected || result == SdcpIngest::rejected);
    rejected = rejected || result == SdcpIngest::rejected;
    // Equality checks both directions: a rejection must record a fault, and a fault must not
    // appear without a rejection.
    FUZZ_CHECK(rejected == (parser.fault() != tessaline::platform::SdcpFault::none));
    if (rejected) FUZZ_CHECK(!parser.ready(now));

    tessaline::core::PrinterSnapshot snapshot;
    parser.snapshot_into(snapshot, now);
    FUZZ_CHECK(snapshot.printer_id == printer_id);
    const auto& job = snapshot.job;
    FUZZ_CHECK(job.toolhead_count <= 1);
    fuzz::check_text(job.name, 256);
    fuzz::check_normalised_job(job);
    // Uses the same time as the snapshot, so both answers describe one moment.
    if (parser.ready(now)) {
      FUZZ_CHECK(snapshot.connection == tessaline::core::ConnectionState::online);
      FUZZ_CHECK(parser.identity().serial == mainboard);
    }
    now += 1000;
  }
  return 0;
}
