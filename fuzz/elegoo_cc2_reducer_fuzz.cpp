// The Elegoo CC2 reducer fed up to four payloads in a row (split by marker
// lines), each as a reply to request 1 or a push on the status topic as the
// first byte's bits say, with the registration and PONG checks on each.
// Whatever the printer sent, the snapshot keeps the reducer's promises.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/job_checks.h"
#include "platform/printers/elegoo_cc2/elegoo_cc2_host.h"
#include "platform/printers/elegoo_cc2/elegoo_cc2_messages.h"
#include "platform/printers/elegoo_cc2/elegoo_cc2_reducer.h"

namespace {

using tessaline::core::ConnectionState;
using tessaline::platform::ElegooCc2Result;

void check_snapshot(const tessaline::platform::ElegooCc2Reducer& reducer, std::uint64_t now) {
  const tessaline::core::PrinterSnapshot snapshot = reducer.snapshot(now);
  FUZZ_CHECK(snapshot.printer_id == 3);
  fuzz::check_parsed_job(snapshot.job);
  if (!reducer.status_seen()) {
    FUZZ_CHECK(snapshot.connection == ConnectionState::connecting && !snapshot.job.available);
    return;
  }
  fuzz::check_normalised_job(snapshot.job);
  FUZZ_CHECK(snapshot.connection == ConnectionState::online || snapshot.connection == ConnectionState::offline);
  FUZZ_CHECK(snapshot.job.available == (snapshot.connection == ConnectionState::online));
  FUZZ_CHECK(snapshot.job.toolhead_count == 1 && snapshot.job.active_toolhead == 0);
  FUZZ_CHECK(snapshot.job.toolheads[0].current_known == snapshot.job.nozzle_current_known);
  FUZZ_CHECK(!snapshot.job.position_known || (snapshot.job.x_known && snapshot.job.y_known && snapshot.job.z_known));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Selected input = fuzz::select_first(fuzz::input_text(data, size));
  tessaline::platform::ElegooIdentity identity;
  identity.serial = "SN001";
  tessaline::platform::ElegooCc2Reducer reducer;
  reducer.configure(3, identity);

  std::uint64_t now = 1000;
  const std::vector<std::string_view> payloads = fuzz::input_parts(input.rest, 4);
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const std::uint32_t expected = ((input.choice >> i) & 1u) != 0 ? 1 : 0;
    const bool seen_before = reducer.status_seen();
    const ElegooCc2Result result = reducer.apply(payloads[i], now, expected);
    FUZZ_CHECK(static_cast<std::uint8_t>(result) <= 5);
    // Only a status makes a status seen; nothing takes it back.
    FUZZ_CHECK(reducer.status_seen() == (seen_before || result == ElegooCc2Result::status));
    if (result == ElegooCc2Result::status) FUZZ_CHECK(reducer.snapshot(now).connection == ConnectionState::online);
    FUZZ_CHECK(reducer.identity().serial == "SN001");
    check_snapshot(reducer, now);
    now += 1000 + 4000 * ((input.choice >> 4) & 3u);

    bool too_many = false;
    if (tessaline::platform::elegoo_cc2_registration_accepted(payloads[i], "qv_1", too_many)) {
      FUZZ_CHECK(!too_many);
    }
    (void)tessaline::platform::elegoo_cc2_pong(payloads[i]);
    if (const auto host = tessaline::platform::elegoo_cc2_host(payloads[i], (input.choice & 0x40u) != 0)) {
      FUZZ_CHECK(!host->empty() && host->size() <= 128 && payloads[i].starts_with(*host));
    }
  }
  check_snapshot(reducer, now + 20000);
  return 0;
}
