// The Bambu report parser fed up to four reports in a row (split by marker
// lines), each merged into the snapshot and job tracking the one before
// left, as the session does. Whatever the printer sent, the lists stay
// within their caps, the health codes sorted and unique, the job count only
// grows, and the snapshot normalises.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/job_checks.h"
#include "platform/printers/bambu/bambu_report_parser.h"

namespace {

void check_materials(const tessaline::core::MaterialSystem& materials) {
  FUZZ_CHECK(materials.slots.size() <= 64);
  FUZZ_CHECK(materials.external_spools.size() <= 16);
  for (const auto* list : {&materials.slots, &materials.external_spools}) {
    for (const tessaline::core::MaterialSlot& slot : *list) {
      FUZZ_CHECK(slot.remaining_percent >= -1 && slot.remaining_percent <= 100);
      FUZZ_CHECK(slot.installed || !slot.feeding);
      FUZZ_CHECK(slot.material.size() <= 64);
    }
  }
  for (const tessaline::core::MaterialSlot& slot : materials.slots) {
    FUZZ_CHECK(slot.source_unit >= 0 && slot.source_unit <= 255 && slot.source_slot >= 0 && slot.source_slot <= 15);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Selected input = fuzz::select_first(fuzz::input_text(data, size));
  tessaline::core::PrinterSnapshot snapshot;
  snapshot.printer_id = 5;
  // The first byte chooses whether the printer was online before the first report.
  if ((input.choice & 1u) != 0) snapshot.connection = tessaline::core::ConnectionState::online;
  tessaline::platform::BambuJobTracking tracking;
  std::uint64_t now = 1000;
  for (const std::string_view report : fuzz::input_parts(input.rest, 4)) {
    const tessaline::platform::BambuReportParseResult result =
        tessaline::platform::parse_bambu_report(report, snapshot, tracking, 5, now);
    if (!result.parsed) {
      FUZZ_CHECK(!result.status_seen && !result.job_seen);
    }
    if (result.status_seen) {
      FUZZ_CHECK(result.snapshot.connection == tessaline::core::ConnectionState::online);
      FUZZ_CHECK(result.snapshot.updated_at_ms == now && result.snapshot.job.available);
    }
    const tessaline::core::JobState& job = result.snapshot.job;
    FUZZ_CHECK(result.tracking.sequence >= tracking.sequence && result.tracking.sequence <= tracking.sequence + 1);
    FUZZ_CHECK(job.toolhead_count <= tessaline::core::max_toolheads);
    if (job.toolhead_count == 0) {
      FUZZ_CHECK(job.active_toolhead == -1);
    } else {
      FUZZ_CHECK(job.active_toolhead >= -1 && job.active_toolhead < static_cast<int>(job.toolhead_count));
    }
    FUZZ_CHECK(std::is_sorted(job.warning_codes.begin(), job.warning_codes.end()));
    FUZZ_CHECK(std::adjacent_find(job.warning_codes.begin(), job.warning_codes.end()) == job.warning_codes.end());
    check_materials(job.materials);
    fuzz::check_normalises(job);
    snapshot = result.snapshot;
    tracking = result.tracking;
    now += 1000;
  }
  return 0;
}
