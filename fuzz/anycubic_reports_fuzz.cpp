// The Anycubic report reducer fed up to four messages in a row (split by
// marker lines), each "TYPE\nPAYLOAD" on that type's report topic, a second
// apart. Whatever the printer sent: a refused message changes nothing (a
// video report only its own flags and slots), jobs are only ever counted up,
// and every snapshot keeps the reducer's ranges.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/job_checks.h"
#include "platform/printers/anycubic/anycubic_reports.h"

namespace {

namespace anycubic = tessaline::platform::anycubic;
using tessaline::core::JobState;

void check_job(const JobState& job) {
  fuzz::check_parsed_job(job);
  FUZZ_CHECK(fuzz::finite_values(job));
  for (const float t : {job.nozzle_current_c, job.nozzle_target_c, job.bed_current_c, job.bed_target_c,
                        job.chamber_current_c}) {
    FUZZ_CHECK(t >= 0.0f && t <= 400.0f);
  }
  FUZZ_CHECK(job.fan_percent >= 0.0f && job.fan_percent <= 100.0f);
  FUZZ_CHECK(job.total_layers == 0 || job.current_layer <= job.total_layers);
  FUZZ_CHECK(static_cast<int>(job.phase) <= 7);
  const auto& slots = job.materials.slots;
  FUZZ_CHECK(slots.size() <= anycubic::max_material_slots);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    FUZZ_CHECK(slots[i].source_unit >= 0 && slots[i].source_unit <= 3 && slots[i].source_slot >= 0 &&
               slots[i].source_slot <= 3);
    FUZZ_CHECK(slots[i].remaining_percent == -1 || (slots[i].remaining_percent >= 0 && slots[i].remaining_percent <= 100));
    FUZZ_CHECK(slots[i].installed == !slots[i].material.empty());
    if (i > 0) {
      const auto& a = slots[i - 1];
      const auto& b = slots[i];
      FUZZ_CHECK(a.source_unit < b.source_unit || (a.source_unit == b.source_unit && a.source_slot < b.source_slot));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  anycubic::Identity identity;
  identity.host = "192.168.1.40";
  identity.model_id = "20025";
  anycubic::Credentials credentials;
  credentials.device_id = "dev-42";
  anycubic::Reports reports;

  std::uint64_t now = 1000;
  for (const std::string_view part : fuzz::input_parts(fuzz::input_text(data, size), 4)) {
    const std::size_t newline = part.find('\n');
    const std::string_view type = part.substr(0, std::min(newline, part.size()));
    const std::string_view payload = newline == std::string_view::npos ? std::string_view() : part.substr(newline + 1);
    const std::string topic =
        "anycubic/anycubicCloud/v1/printer/public/20025/dev-42/" + std::string(type) + "/report";

    const JobState before = reports.job();
    const auto times = reports.times();
    const std::uint32_t counter = reports.job_counter();
    const std::string camera = reports.camera_url();
    const bool accepted = reports.consume(topic, payload, identity, credentials, now);
    FUZZ_CHECK(reports.job_counter() >= counter && reports.job_counter() <= counter + 1);
    if (!accepted) {
      // Only a video report may move anything, and only its own slots.
      for (std::size_t slot = 0; slot < times.size(); ++slot) {
        if (slot != 7 && slot != 15) FUZZ_CHECK(reports.times()[slot] == times[slot]);
      }
      FUZZ_CHECK(reports.job_counter() == counter && reports.camera_url() == camera);
      FUZZ_CHECK(reports.job().name == before.name && reports.job().phase == before.phase &&
                 reports.job().materials.slots.size() == before.materials.slots.size());
    } else {
      // An accepted report names its type in the topic; that type's receive time is now.
      constexpr std::string_view types[] = {"info", "tempature", "print", "fan", "light", "peripherie", "multiColorBox"};
      const auto index = static_cast<std::size_t>(std::find(std::begin(types), std::end(types), type) - std::begin(types));
      FUZZ_CHECK(index < std::size(types) && reports.times()[8 + index] == now);
    }
    FUZZ_CHECK(reports.camera_url().empty() || reports.camera_url() == "http://192.168.1.40:18088/flv");
    check_job(reports.job());
    check_job(reports.snapshot(now));
    check_job(reports.snapshot(now + 200000));
    now += 1000;
  }
  return 0;
}
