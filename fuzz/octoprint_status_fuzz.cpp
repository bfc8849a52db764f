// OctoPrint's REST replies: the first part read as /api/version and as
// /api/printer, the second as /api/job of the same poll.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/model/printer_enums.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/job_checks.h"
#include "fuzz/text_checks.h"
#include "platform/printers/octoprint/octoprint_status.h"

namespace {

// Both values are non-zero, so a sample that left its id or time at zero would fail the check on
// them below.
constexpr std::uint32_t printer_id = 4;
constexpr std::uint64_t now_ms = 4242;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> parts = fuzz::input_parts(fuzz::input_text(data, size), 2);

  tessaline::platform::PrusaLinkIdentity identity;
  // A refused identity ends nothing: the same bytes still go to the status parser below.
  if (tessaline::platform::octoprint_identity(parts[0], &identity)) {
    FUZZ_CHECK(identity.api == "0.1" && identity.model == "OctoPrint");
    FUZZ_CHECK(!identity.server.empty());
    fuzz::check_text(identity.server, 64);
  }

  const auto sample = tessaline::platform::parse_octoprint_status(parts[0], parts[1], printer_id, now_ms);
  if (!sample) return 0;
  FUZZ_CHECK(sample->printer_id == printer_id && sample->updated_at_ms == now_ms);
  const auto& job = sample->job;
  // A sample can come back in another connection state; its job is then not held to these parse,
  // finite-value and length rules.
  if (sample->connection == tessaline::core::ConnectionState::online) {
    fuzz::check_parsed_job(job);
    FUZZ_CHECK(fuzz::finite_values(job));
    fuzz::check_text(job.name, 4096);
    fuzz::check_text(job.file_path, 4096);
  }
  // Outside the online branch on purpose of coverage: a job from a sample in any connection state
  // must pass this.
  fuzz::check_normalises(job);
  return 0;
}
