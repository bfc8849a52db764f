// A Uniformation printer's SDCP messages, up to four, fed to one parser that
// learns its mainboard from them; the last part is also read as the
// printer's log for the layer execution. A rejection sticks, every learned
// id has its form, and every snapshot normalises cleanly.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/printer_snapshot.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/job_checks.h"
#include "platform/printers/sdcp/sdcp_identity.h"
#include "platform/printers/sdcp/uniformation_sdcp_parser.h"

namespace {

constexpr std::uint32_t printer_id = 6;

void check_preview_path(std::string_view name) {
  const std::optional<std::string> path = tessaline::platform::ctb_preview_path(name);
  if (!path) return;
  FUZZ_CHECK(path->size() >= 4 && path->front() == '/');
  FUZZ_CHECK(path->find("/./") == std::string::npos && path->find("/../") == std::string::npos);
  for (const char c : *path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '/' || c == '%';
    FUZZ_CHECK(plain);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tessaline::platform::SdcpIngest;
  const std::vector<std::string_view> parts = fuzz::input_parts(fuzz::input_text(data, size), 4);
  tessaline::platform::UniformationSdcpParser parser(printer_id, "");
  std::uint64_t now = 1000;
  bool rejected = false;
  for (const std::string_view message : parts) {
    const bool faulted = parser.fault() != tessaline::platform::SdcpFault::none;
    const SdcpIngest result = parser.ingest(message, now);
    FUZZ_CHECK(!faulted || result == SdcpIngest::rejected);
    // A filament parser that took over keeps its own fault: the messages this
    // parser answers itself (a keep-alive, Attributes) still read as before,
    // but the printer is never ready again.
    rejected = rejected || result == SdcpIngest::rejected;
    if (rejected) FUZZ_CHECK(!parser.ready(now) && !parser.supports_resin_extensions(now));
    FUZZ_CHECK(parser.network_identity().empty() ||
               tessaline::platform::elegoo_sdcp_valid_mainboard_id(parser.network_identity()));
    FUZZ_CHECK(parser.task_id().empty() || tessaline::platform::uniformation_valid_task_id(parser.task_id()));

    tessaline::core::PrinterSnapshot snapshot;
    parser.snapshot_into(snapshot, now);
    FUZZ_CHECK(snapshot.printer_id == printer_id);
    fuzz::check_normalised_job(snapshot.job);
    FUZZ_CHECK(snapshot.job.name.size() <= 512);
    check_preview_path(message);
    now += 700;
  }

  if (const auto execution = tessaline::platform::uniformation_layer_execution(parts.back())) {
    FUZZ_CHECK(execution->exposure_ms >= 1 && execution->exposure_ms <= 86400000);
    parser.ingest_layer_execution(*execution, now);
    tessaline::core::PrinterSnapshot snapshot;
    parser.snapshot_into(snapshot, now);
    fuzz::check_normalised_job(snapshot.job);
  }
  return 0;
}
