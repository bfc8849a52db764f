// A TinyMaker printer polled twice: the first part is an /api/status reply,
// the second an /api/config reply, the third the next /api/status, read
// with the job state and print settings the client keeps from the first.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/model/job_state.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/job_checks.h"
#include "platform/json/json_read.h"
#include "platform/printers/tinymaker/tinymaker_status.h"

namespace {

using tessaline::core::JobState;
using tessaline::core::ResinPrintSettings;
namespace platform = tessaline::platform;

// One status as the client reads it; nothing when the reply is refused.
std::optional<JobState> poll(std::string_view body, const JobState* cached, const ResinPrintSettings* settings,
                             std::uint64_t now_ms) {
  const auto status = platform::parse_tinymaker_reply(body);
  if (!status) return std::nullopt;
  FUZZ_CHECK(!body.empty() && body.size() <= 16384);
  if (!platform::tinymaker_status_valid(status.get())) return std::nullopt;
  const auto uptime = platform::whole_number_up_to(platform::member(status.get(), "uptimeSecs"), 4294967295U);
  platform::TinyMakerJob built = platform::tinymaker_job_state(status.get(), cached, settings, uptime, now_ms);
  JobState& job = built.job;
  fuzz::check_parsed_job(job);
  FUZZ_CHECK(job.total_layers == 0 || job.current_layer <= job.total_layers);
  if (job.live_capture) {
    FUZZ_CHECK(job.live_capture->live_total <= 4096);
    FUZZ_CHECK(job.live_capture->live_captured <= job.live_capture->live_total);
  }
  job.normalize();
  fuzz::check_normalised_job(job);
  return job;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> parts = fuzz::input_parts(fuzz::input_text(data, size), 3);

  const std::optional<JobState> first = poll(parts[0], nullptr, nullptr, 1000);

  std::optional<ResinPrintSettings> settings;
  if (const auto config = platform::parse_tinymaker_reply(parts[1])) {
    settings = platform::tinymaker_print_settings(config.get());
    if (settings) {
      FUZZ_CHECK(settings->layer_height_mm && *settings->layer_height_mm > 0.0f && *settings->layer_height_mm <= 1.0f);
      FUZZ_CHECK(settings->bottom_layers && settings->transition_layers);
    }
  }

  poll(parts[2], first ? &*first : nullptr, settings ? &*settings : nullptr, 3000);
  return 0;
}
