// The PrusaLink reply parsers on one input of two parts: the first is read
// as /api/version, as /api/v1/status and as the legacy /api/printer; the
// second as the /api/v1/job of that status and as the legacy /api/job.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/job_checks.h"
#include "fuzz/text_checks.h"
#include "platform/printers/prusalink/prusalink_parsers.h"

namespace {

using tessaline::platform::PrusaLinkSample;

constexpr std::uint32_t printer_id = 3;
constexpr std::uint64_t now_ms = 987654;

// Every sample comes out online, for this printer, normalised, with its
// texts within their limits.
void check_sample(const PrusaLinkSample& sample) {
  FUZZ_CHECK(sample.printer_id == printer_id && sample.updated_at_ms == now_ms);
  FUZZ_CHECK(sample.connection == tessaline::core::ConnectionState::online);
  fuzz::check_normalised_job(sample.job);
  // A display name is at most 256 bytes; without one the name is the last
  // segment of the file path, which may hold up to 512.
  fuzz::check_text(sample.job.name, 512);
  fuzz::check_text(sample.job.file_path, 512);
  if (sample.job.name.size() > 256) {
    FUZZ_CHECK(sample.job.file_path.size() >= sample.job.name.size() &&
               sample.job.file_path.ends_with(sample.job.name));
  }
  fuzz::check_text(sample.thumbnail_ref, 512);
  FUZZ_CHECK(sample.job.name.find('/') == std::string_view::npos);
  FUZZ_CHECK(sample.job.nozzle_current_c >= -100.0f && sample.job.nozzle_current_c <= 600.0f);
  FUZZ_CHECK(sample.job.bed_target_c >= 0.0f && sample.job.bed_target_c <= 300.0f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> parts = fuzz::input_parts(fuzz::input_text(data, size), 2);

  if (const auto identity = tessaline::platform::parse_prusalink_identity(parts[0])) {
    FUZZ_CHECK(!identity->api.empty() && !identity->server.empty());
    fuzz::check_text(identity->api, 128);
    fuzz::check_text(identity->server, 128);
    fuzz::check_text(identity->firmware, 128);
    FUZZ_CHECK(identity->model.empty() || identity->model == "MK4" || identity->model == "MINI");
  }

  if (std::optional<PrusaLinkSample> sample =
          tessaline::platform::parse_prusalink_v1_status(parts[0], printer_id, now_ms)) {
    check_sample(*sample);
    const std::optional<std::uint32_t> job_id = sample->job_id;
    const PrusaLinkSample before = *sample;
    if (tessaline::platform::apply_prusalink_v1_job(parts[1], *sample)) {
      FUZZ_CHECK(job_id.has_value() && sample->job_id == job_id);
      FUZZ_CHECK(sample->thumbnail_available);
      check_sample(*sample);
    } else {
      // A refused job reply leaves the sample as it was.
      FUZZ_CHECK(sample->job.name == before.job.name && sample->job.file_path == before.job.file_path);
      FUZZ_CHECK(sample->thumbnail_ref == before.thumbnail_ref &&
                 sample->thumbnail_available == before.thumbnail_available);
    }
  }

  if (const auto sample =
          tessaline::platform::parse_prusalink_legacy_status(parts[0], parts[1], printer_id, now_ms)) {
    check_sample(*sample);
    FUZZ_CHECK(!sample->job_id.has_value());
  }
  return 0;
}
