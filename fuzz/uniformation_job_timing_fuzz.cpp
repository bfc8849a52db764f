// The remaining time of a Uniformation resin job over a long run of statuses,
// as a printer sends them while it prints layer after layer: enough complete
// layer cycles for the cycle model, pauses, gaps, new tasks and log readings.
// The input is one command a line (numbers in decimal; a line that does not
// read is skipped):
//   s DT MODE LAYER LAYERS TICKS TOTAL  a status DT ms after the last event;
//                                       MODE is PrintInfo "Status" ("-": the
//                                       machine idle), TOTAL "-" leaves
//                                       TotalTicks out
//   h BOTTOM TRANSITION                 the history entry of the current task
//   t                                   the next statuses carry another task
//   l DT LAYER EXPOSURE                 a log reading of the layer's exposure
//   x DT                                time passes without a message
//
// Every snapshot normalises; the printer's own remainder is what a preparing
// job publishes; a pause holds the published time; and while the cycle model
// steers the published time it falls no faster than the job clock runs (one
// clock's worth beyond the countdown) and rises by at most four times its
// advance.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/printer_snapshot.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/job_checks.h"
#include "platform/printers/sdcp/sdcp_ingest.h"
#include "platform/printers/sdcp/uniformation_sdcp_parser.h"

namespace {

using tessaline::core::JobPhase;
using tessaline::core::JobState;
using tessaline::platform::SdcpIngest;
using tessaline::platform::UniformationSdcpParser;

constexpr std::uint32_t printer_id = 6;
constexpr std::string_view mainboard = "5c2d8e1f9a3b4d60";
constexpr std::uint64_t begin_time_s = 1699999000;
constexpr std::uint64_t max_ticks = 2147483647;
constexpr std::uint64_t continuity_ms = 9999;
constexpr std::size_t max_lines = 2000;
constexpr std::string_view task_ids[] = {"0f8e7d6c-5b4a-3928-1706-f5e4d3c2b1a0",
                                         "1a2b3c4d-5e6f-4a1b-9c2d-3e4f5a6b7c8d", ""};

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const std::size_t end = line.find(' ');
    out.push_back(line.substr(0, end));
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  }
  return out;
}

std::optional<std::uint64_t> number(std::string_view word) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

std::string attributes() {
  const std::string id(mainboard);
  return R"({"Id":"9D4C2B1A0F8E7D6C","Data":{"Attributes":{"MachineName":"GKtwo","BrandName":"UNIFORMATION",)"
         R"("ProtocolVersion":"V3.0.0","FirmwareVersion":"V1.2.7","MainboardID":")" +
         id + R"("},"MainboardID":")" + id + R"(","TimeStamp":1700000000},"Topic":"sdcp/attributes/)" + id + R"("})";
}

struct Status {
  std::optional<std::uint64_t> mode;  // none: the machine is idle
  std::uint64_t layer = 0;
  std::uint64_t layers = 0;
  std::uint64_t ticks = 0;
  std::optional<std::uint64_t> total;
};

std::uint64_t printer_time_s(std::uint64_t ticks) { return begin_time_s + ticks / 1000; }

std::string status_message(const Status& status, std::string_view task) {
  const std::string id(mainboard);
  std::string info = R"({"Status":)" + std::to_string(status.mode.value_or(0)) +
                     R"(,"CurrentLayer":)" + std::to_string(status.layer) + R"(,"TotalLayer":)" +
                     std::to_string(status.layers) + R"(,"CurrentTicks":)" + std::to_string(status.ticks);
  if (status.total) info += R"(,"TotalTicks":)" + std::to_string(*status.total);
  info += R"(,"Filename":"/media/usb/Lab Part.ctb","ErrorNumber":0)";
  if (!task.empty()) info += R"(,"TaskId":")" + std::string(task) + '"';
  info += '}';
  return R"({"Id":"9D4C2B1A0F8E7D6C","Data":{"Status":{"CurrentStatus":[)" +
         std::string(status.mode ? "1" : "0") + R"(],"PrintInfo":)" + info + R"(},"MainboardID":")" + id +
         R"(","TimeStamp":)" + std::to_string(printer_time_s(status.ticks)) + R"(},"Topic":"sdcp/status/)" + id +
         R"("})";
}

std::string history_message(std::string_view task, std::uint64_t bottom, std::uint64_t transition) {
  const std::string id(mainboard);
  return R"({"Id":"9D4C2B1A0F8E7D6C","Data":{"Cmd":321,"Data":{"Ack":0,"HistoryDetailList":[{"TaskId":")" +
         std::string(task) + R"(","TaskName":"/media/usb/Lab Part.ctb","BeginTime":)" +
         std::to_string(begin_time_s) + R"(,"SliceInformation":{"layer_height":0.05,"bottom_layer_numbers":)" +
         std::to_string(bottom) + R"(,"transition_layer_numbers":)" + std::to_string(transition) +
         R"(,"normal_layer_exposure_time":2500}}]},"RequestID":"1","MainboardID":")" + id +
         R"("},"Topic":"sdcp/response/)" + id + R"("})";
}

// What the test knows of the estimator's continuity from outside: the last
// status that went past the fallback, and when the job clock last moved.
struct Follow {
  bool initialized = false;
  std::uint64_t status_at = 0;
  std::string task;
  std::uint32_t ticks = 0;
  std::uint16_t layer = 0;
  std::uint16_t layers = 0;
  JobPhase phase = JobPhase::unknown;
  bool known = false;
  std::uint32_t seconds = 0;
  std::optional<std::uint64_t> total;
  std::uint64_t ticks_at = 0;
  double clock = 0.0;  // ticks plus the time since they last moved
};

void check_status(Follow& follow, const Status& status, const JobState& job, const std::string& task,
                  std::uint64_t now) {
  const std::optional<std::uint64_t> ticks =
      status.ticks <= max_ticks ? std::optional<std::uint64_t>(status.ticks) : std::nullopt;
  const std::optional<std::uint64_t> total =
      ticks && status.total && *status.total >= 1 && *status.total <= max_ticks ? status.total : std::nullopt;
  const bool running = job.phase == JobPhase::printing || job.phase == JobPhase::paused;
  const bool fallback = !ticks || !running || task.empty() || job.total_layers == 0 ||
                        job.current_layer >= job.total_layers;
  const std::uint32_t seconds = job.remaining_known ? job.remaining_seconds : 0;
  if (fallback) {
    // A job getting ready publishes the printer's own remainder.
    if (job.phase == JobPhase::preparing && ticks && total && *total > *ticks) {
      FUZZ_CHECK(job.remaining_known && job.remaining_seconds == (*total - *ticks + 999) / 1000);
    }
    follow.initialized = false;
    follow.status_at = now;
    follow.task = task;
    return;
  }

  const auto c = static_cast<std::uint32_t>(*ticks);
  const bool continues = follow.initialized && task == follow.task && now >= follow.status_at &&
                         now - follow.status_at <= continuity_ms && follow.ticks <= c &&
                         job.current_layer >= follow.layer && job.total_layers == follow.layers;
  if (!(continues && c == follow.ticks && job.phase == follow.phase && job.current_layer == follow.layer)) {
    follow.ticks_at = now;
  }
  const double since = static_cast<double>(now - follow.ticks_at);

  if (job.phase == JobPhase::paused && continues && follow.known) {
    // Held while paused.
    FUZZ_CHECK(job.remaining_known && job.remaining_seconds == follow.seconds);
  }
  if (job.phase == JobPhase::printing && follow.phase == JobPhase::printing && continues && follow.known &&
      total && total == follow.total) {
    const double remainder = std::max(0.0, static_cast<double>(*total) - c - since);
    if (remainder > 2000.0 && seconds != static_cast<std::uint32_t>(std::ceil(remainder / 1000.0))) {
      // Not the printer's remainder: the slew limit shaped it.
      const double advance = std::max(0.0, c + since - follow.clock);
      const double published = seconds * 1000.0;
      const double before = follow.seconds * 1000.0;
      FUZZ_CHECK(published + 1000.0 + 2.0 * advance >= before);
      FUZZ_CHECK(published <= before + 4.0 * advance + 1000.0);
    }
  }

  follow.initialized = true;
  follow.status_at = now;
  follow.task = task;
  follow.ticks = c;
  follow.layer = job.current_layer;
  follow.layers = job.total_layers;
  follow.phase = job.phase;
  follow.known = job.remaining_known;
  follow.seconds = seconds;
  follow.total = total;
  follow.clock = c + since;
}

void check_snapshot(const UniformationSdcpParser& parser, std::uint64_t now, tessaline::core::PrinterSnapshot& out) {
  parser.snapshot_into(out, now);
  FUZZ_CHECK(out.printer_id == printer_id);
  fuzz::check_normalised_job(out.job);
  if (out.job.exposure) {
    FUZZ_CHECK(out.job.phase == JobPhase::printing && out.job.resin_stage == tessaline::core::ResinStage::exposing);
    FUZZ_CHECK(out.job.exposure->remaining_ms >= 1 && out.job.exposure->remaining_ms <= 86400000);
    FUZZ_CHECK(out.job.exposure->sampled_at_ms <= now);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::input_text(data, size);
  UniformationSdcpParser parser(printer_id, "");
  std::uint64_t now = 1000;
  FUZZ_CHECK(parser.ingest(attributes(), now) == SdcpIngest::identity);
  std::size_t task_index = 0;
  Follow follow;
  std::optional<std::uint64_t> last_ticks;
  tessaline::core::PrinterSnapshot snapshot;

  for (std::size_t count = 0; count < max_lines && !text.empty(); ++count) {
    const std::size_t end = text.find('\n');
    const std::vector<std::string_view> line = words(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    std::vector<std::optional<std::uint64_t>> values;
    for (std::size_t i = 1; i < line.size(); ++i) values.push_back(number(line[i]));
    const auto value = [&](std::size_t i) { return i < values.size() ? values[i] : std::nullopt; };
    const std::string_view task = task_ids[task_index];

    if (line[0] == "s" && line.size() == 7 && value(0) && *value(0) <= 1000000 && value(2) && value(3) && value(4) &&
        (value(1) || line[2] == "-") && (value(5) || line[6] == "-")) {
      now += *value(0);
      const Status status{value(1), *value(2), *value(3), *value(4), value(5)};
      const SdcpIngest result = parser.ingest(status_message(status, task), now);
      FUZZ_CHECK(result == SdcpIngest::status);
      check_snapshot(parser, now, snapshot);
      check_status(follow, status, snapshot.job, parser.task_id(), now);
      last_ticks = status.ticks;
    } else if (line[0] == "h" && value(0) && value(1)) {
      FUZZ_CHECK(parser.ingest(history_message(task, *value(0), *value(1)), now) == SdcpIngest::nothing);
      check_snapshot(parser, now, snapshot);
    } else if (line[0] == "t") {
      task_index = (task_index + 1) % std::size(task_ids);
    } else if (line[0] == "l" && value(0) && *value(0) <= 1000000 && value(1) && value(2) && last_ticks &&
               *value(1) <= 65535 && *value(2) <= 4294967295u) {
      now += *value(0);
      const bool wanted = parser.needs_layer_execution(now);
      check_snapshot(parser, now, snapshot);
      const bool counting = snapshot.job.exposure.has_value();
      const tessaline::platform::UniformationLayerExecution execution{
          printer_time_s(*last_ticks) * 1000, static_cast<std::uint16_t>(*value(1)),
          static_cast<std::uint32_t>(*value(2))};
      parser.ingest_layer_execution(execution, now);
      check_snapshot(parser, now, snapshot);
      // A reading is taken only when one is wanted, and then only one.
      if (!wanted) FUZZ_CHECK(snapshot.job.exposure.has_value() == counting);
      if (snapshot.job.exposure && !counting) FUZZ_CHECK(!parser.needs_layer_execution(now));
    } else if (line[0] == "x" && value(0) && *value(0) <= 1000000) {
      now += *value(0);
      check_snapshot(parser, now, snapshot);
    }
    FUZZ_CHECK(parser.fault() == tessaline::platform::SdcpFault::none);
  }
  return 0;
}
