/*
 * Turns the firmware's JSON replies into the engine's job model and keeps no state between calls.
 * A status object is parsed within limits, checked, and then sorted into a running print, a file
 * transfer or a printer without a print, where the job state remembered by the caller tells how
 * the last print ended. The check has to come first, because the job state falls back to zeros
 * instead of reporting a bad status. Optional values that are missing or out of range leave their
 * field as it was. A configuration object gives layer settings, which a later status call can be
 * handed.
 */
#include "platform/printers/tinymaker/tinymaker_status.h"

#include <array>
#include <cmath>
#include <string>

#include "core/model/printer_enums.h"
#include "platform/json/json_read.h"

namespace tessaline::platform {
namespace {

using tessaline::core::JobPhase;
using tessaline::core::JobState;
using tessaline::core::ResinPrintSettings;
using tessaline::core::ResinStage;

constexpr std::size_t reply_limit = 16384;
constexpr std::uint32_t depth_limit = 24;
// A reply this size cannot hold more nodes than bytes; the limit only keeps
// the uniqueness walk bounded by the same number.
constexpr std::uint32_t node_limit = static_cast<std::uint32_t>(reply_limit);
constexpr std::uint32_t max_u32 = 4294967295U;
// Layer heights of one print agree when they differ by less than this.
constexpr double layer_height_tolerance = 0.0001;

std::optional<std::string> text_of(const cJSON* object, std::string_view key, std::size_t max_bytes) {
  return present_text(member(object, key), max_bytes);
}

std::optional<std::uint32_t> integer(const cJSON* object, std::string_view key, std::uint32_t max) {
  return whole_number_up_to(member(object, key), max);
}

std::optional<double> number(const cJSON* object, std::string_view key, double max) {
  return number_between(member(object, key), 0.0, max);
}

bool flag(const cJSON* object, std::string_view key) { return cJSON_IsTrue(member(object, key)); }

// Passes a missing member or a real boolean. A number such as 1 fails, because flag() would
// quietly read it as false.
bool bool_or_absent(const cJSON* object, std::string_view key) {
  const cJSON* value = member(object, key);
  return value == nullptr || cJSON_IsBool(value);
}

std::optional<float> as_float(std::optional<double> value) {
  if (!value) return std::nullopt;
  return static_cast<float>(*value);
}

// Feed rates arrive per minute and the model keeps them per second: 300 becomes 5.
std::optional<float> per_second(std::optional<double> per_minute) {
  if (!per_minute) return std::nullopt;
  return static_cast<float>(*per_minute / 60.0);
}

struct StageOfCode {
  JobPhase phase;
  ResinStage stage;
};

// The firmware's state codes while a print runs; 9 (idle) never shows
// with a print, and unknown codes say nothing.
StageOfCode stage_of_code(std::uint32_t code) {
  // The code is the index, so the order of the rows is the mapping itself; a row put in the middle
  // would shift every later code.
  static constexpr std::array<StageOfCode, 11> table = {{
      {JobPhase::preparing, ResinStage::homing},       // 0
      {JobPhase::printing, ResinStage::exposing},      // 1
      {JobPhase::printing, ResinStage::lifting},       // 2
      {JobPhase::printing, ResinStage::lowering},      // 3
      {JobPhase::printing, ResinStage::stopping},      // 4
      {JobPhase::printing, ResinStage::pausing},       // 5
      {JobPhase::paused, ResinStage::paused},          // 6
      {JobPhase::preparing, ResinStage::lowering},     // 7
      {JobPhase::printing, ResinStage::finishing},     // 8
      {JobPhase::unknown, ResinStage::none},           // 9
      {JobPhase::paused, ResinStage::paused},          // 10: paused for attention
  }};
  // The status check lets codes up to 255 through, so 11 to 255 must be caught here before the
  // table is indexed.
  if (code >= table.size()) return {JobPhase::unknown, ResinStage::none};
  return table[code];
}

// Fills the job of a running print. The caller must have made sure that `total` is not zero, since
// the progress divides by it.
void print_running(const cJSON* status, std::uint32_t code, const std::string& model, std::uint16_t current,
                   std::uint16_t total, const JobState* cached, const ResinPrintSettings* settings,
                   std::uint64_t now_ms, TinyMakerJob& out) {
  JobState& job = out.job;
  out.print_continues = cached != nullptr && cached->file_path == model && cached->total_layers == total;
  const std::optional<double> layer_height = number(status, "layerHeight", 1.0);
  // The held height went through a float, so it rarely equals the double just read: 0.05 comes
  // back as about 0.0500000007. Hence the comparison with a tolerance. A different height means
  // the settings belong to another setup, and they are not applied.
  if (out.print_continues && settings != nullptr && settings->layer_height_mm && layer_height &&
      std::fabs(*layer_height - static_cast<double>(*settings->layer_height_mm)) < layer_height_tolerance) {
    job.resin = *settings;
  }

  job.name = model;
  job.file_path = model;
  job.current_layer = current;
  job.total_layers = total;
  // Layer 50 of 200 gives 25. The status check refuses a current layer above the total, so this
  // stays within 100.
  job.progress_percent = static_cast<float>(current) * 100.0f / static_cast<float>(total);
  job.progress_known = true;
  if (const auto run = integer(status, "runSecs", max_u32)) {
    job.elapsed_seconds = *run;
    job.elapsed_known = true;
  }
  if (const auto remaining = integer(status, "remainingSecs", max_u32)) {
    job.remaining_seconds = *remaining;
    job.remaining_known = true;
  }

  const StageOfCode stage = stage_of_code(code);
  job.phase = stage.phase;
  job.resin_stage = stage.stage;
  // A stop in progress outranks a pause. Only the stage changes here and the phase stays as the
  // code gave it; print_ended() later recognises the stop by this stage.
  if (flag(status, "stopping")) {
    job.resin_stage = ResinStage::stopping;
  } else if (flag(status, "paused") && code != 7) {
    // Code 7 is left out of this branch, so that it keeps its preparing phase and lowering stage
    // even while the "paused" flag is still set.
    job.phase = JobPhase::paused;
    job.resin_stage = ResinStage::paused;
  }
  if (flag(status, "vatLow") || code == 10) job.condition = tessaline::core::PrinterCondition::attention;
  if (flag(status, "dryRun")) job.kind = tessaline::core::JobKind::calibration;

  // Must follow the copy of the held settings above: the height in this status replaces theirs, or
  // stands alone when they were not applied.
  if (layer_height) job.resin.layer_height_mm = static_cast<float>(*layer_height);
  if (flag(status, "zKnown")) {
    if (const auto z = number(status, "zMm", 1000.0)) {
      job.z_mm = static_cast<float>(*z);
      job.z_known = true;
    }
  }
  if (job.resin_stage == ResinStage::exposing) {
    const auto phase_total = integer(status, "phaseTotalMs", 3600000);
    const auto phase_elapsed = integer(status, "phaseElapsedMs", 3600000);
    if (phase_total && phase_elapsed && *phase_total != 0) {
      tessaline::core::ExposureSample exposure;
      exposure.sampled_at_ms = now_ms;
      // The subtraction is unsigned, so an overrun has to be caught first. With a total of 2500,
      // an elapsed time of 900 leaves 1600, while 2600 gives 0 instead of wrapping to 4294967196.
      exposure.remaining_ms = *phase_elapsed > *phase_total ? 0 : *phase_total - *phase_elapsed;
      exposure.live = true;
      job.exposure = exposure;
    }
  }
}

// After a print: the last sample decides whether it finished or was stopped.
void print_ended(const JobState& cached, JobState& job) {
  bool stopped = false;
  bool complete = false;
  if (cached.resin_stage == ResinStage::stopping) {
    stopped = true;
    complete = cached.phase == JobPhase::completed;
  } else {
    // A result of this function passes the same tests when it comes back as `cached`: cancelled
    // stays cancelled and completed stays completed. The ending therefore remains visible over
    // repeated idle polls.
    stopped = cached.phase == JobPhase::cancelled;
    complete = cached.resin_stage == ResinStage::finishing || cached.phase == JobPhase::completed;
  }
  // A print last seen lifting, for example, gives no hint of how it ended, so the job stays idle.
  if (!stopped && !complete) return;
  // The whole remembered job is taken over, which keeps its name, layers and elapsed time. What no
  // longer holds after the end is overwritten below.
  job = cached;
  if (stopped) {
    job.phase = JobPhase::cancelled;
    job.resin_stage = ResinStage::stopped;
  } else {
    job.phase = JobPhase::completed;
    job.resin_stage = ResinStage::completed;
  }
  job.remaining_seconds = 0;
  job.remaining_known = true;
  job.exposure.reset();
  // The last sample was taken before the end, say at layer 198 of 200, so a finished print is
  // raised to its full count. A print that was only stopped keeps the layer and percentage it had
  // reached.
  if (complete) {
    job.progress_percent = 100.0f;
    job.progress_known = true;
    job.current_layer = job.total_layers;
  }
}

void common_values(const cJSON* status, bool printing, std::optional<std::uint32_t> uptime_s, JobState& job) {
  if (const auto vat = number(status, "vatRemainingMl", 10000.0)) job.vat_remaining_ml = static_cast<float>(*vat);
  // Without the member the field is left alone, so a missing reading is not turned into "not low".
  if (const cJSON* vat_low = member(status, "vatLow")) job.vat_low = cJSON_IsTrue(vat_low);
  if (printing) {
    if (const auto used = number(status, "resinUsedMl", 10000.0)) job.resin_used_ml = static_cast<float>(*used);
  }
  // The job may be a copy of the remembered one made by print_ended(), whose capture must not pass
  // for a current one.
  job.live_capture.reset();
  const auto total = integer(status, "liveN", 4096);
  const auto captured = integer(status, "liveCaptured", 4096);
  // Counts without an uptime, or with more captured than the total, give no capture at all. The
  // limit of 4096 lets both counts fit 16 bits.
  if (total && captured && *captured <= *total && uptime_s) {
    tessaline::core::LiveCapture live;
    live.live_total = static_cast<std::uint16_t>(*total);
    live.live_captured = static_cast<std::uint16_t>(*captured);
    live.sd_revision = integer(status, "sdRev", max_u32).value_or(0);
    live.uptime_s = *uptime_s;
    job.live_capture = live;
  }
}

}  // namespace

bounded_json::Tree parse_tinymaker_reply(std::string_view body) {
  return bounded_json::parse_unique_members(body, reply_limit, depth_limit, node_limit);
}

bool tinymaker_status_valid(const cJSON* status) {
  if (!cJSON_IsTrue(member(status, "ok"))) return false;
  const auto code = integer(status, "stateCode", 255);
  const auto current = integer(status, "currentLayer", 65535);
  const auto total = integer(status, "totalLayers", 65535);
  if (!code || !current || !total || *total < *current) return false;
  const auto firmware = text_of(status, "firmwareVersion", 64);
  // The model must be present but may be empty; tinymaker_job_state() then sees no running print.
  if (!firmware || firmware->empty() || !text_of(status, "model", 256)) return false;
  if (!cJSON_IsBool(member(status, "busy")) || !cJSON_IsBool(member(status, "paused"))) return false;
  for (const char* key : {"pausing", "resuming", "stopping", "vatLow", "dryRun", "zKnown", "receiving"}) {
    if (!bool_or_absent(status, key)) return false;
  }
  for (const char* key : {"sdJob", "state"}) {
    if (member(status, key) != nullptr && !text_of(status, key, 128)) return false;
  }
  return true;
}

std::optional<ResinPrintSettings> tinymaker_print_settings(const cJSON* config) {
  if (!cJSON_IsTrue(member(config, "ok")) || !cJSON_IsTrue(member(config, "locked"))) return std::nullopt;
  const auto layer_height = number(config, "layerHeight", 1.0);
  const auto base_exposure = number(config, "baseExposure", 3600.0);
  const auto regular_exposure = number(config, "regularExposure", 3600.0);
  const auto base_layers = integer(config, "baseLayers", 65535);
  const auto transition_layers = integer(config, "transitionLayers", 65535);
  if (!layer_height || *layer_height <= 0.0 || !base_exposure || !regular_exposure || !base_layers ||
      !transition_layers) {
    return std::nullopt;
  }

  const auto slow = number(config, "slowLiftDistance", 1000.0);
  const auto fast = number(config, "fastLiftDistance", 1000.0);
  tessaline::core::ResinLayerSettings layer;
  layer.lift_mm = {as_float(slow), as_float(fast)};
  // The way back is the sum of both lift distances, so 3 and 5 give 8. If either is missing the
  // sum is unknown and the field stays unset, without refusing the other settings.
  if (slow && fast) layer.retract_mm[0] = static_cast<float>(*slow + *fast);
  layer.lift_mm_s = {per_second(number(config, "slowLiftFeedrate", 100000.0)),
                     per_second(number(config, "fastLiftFeedrate", 100000.0))};
  layer.retract_mm_s[0] = per_second(number(config, "dropBackFeedrate", 100000.0));

  ResinPrintSettings settings;
  // The configuration has one set of lift values, so bottom and normal layers share it and differ
  // only in exposure.
  settings.bottom = layer;
  settings.normal = layer;
  settings.bottom_exposure_s = static_cast<float>(*base_exposure);
  settings.normal_exposure_s = static_cast<float>(*regular_exposure);
  settings.layer_height_mm = static_cast<float>(*layer_height);
  settings.bottom_layers = static_cast<std::uint16_t>(*base_layers);
  settings.transition_layers = static_cast<std::uint16_t>(*transition_layers);
  return settings;
}

TinyMakerJob tinymaker_job_state(const cJSON* status, const JobState* cached, const ResinPrintSettings* settings,
                                 std::optional<std::uint32_t> uptime_s, std::uint64_t now_ms) {
  TinyMakerJob out;
  JobState& job = out.job;
  job.available = true;
  job.phase = JobPhase::idle;
  job.resin_stage = ResinStage::standby;

  const std::uint32_t code = integer(status, "stateCode", 255).value_or(0);
  const auto current = static_cast<std::uint16_t>(integer(status, "currentLayer", 65535).value_or(0));
  const auto total = static_cast<std::uint16_t>(integer(status, "totalLayers", 65535).value_or(0));
  const std::string model = text_of(status, "model", 256).value_or(std::string());
  // Only a short "sdJob" names a file being written to storage; a longer
  // one (allowed by the status check) reads as none.
  const std::optional<std::string> sd_job = text_of(status, "sdJob", 32);
  const bool sd_job_empty = !sd_job || sd_job->empty();
  const bool busy = flag(status, "busy");
  // Being busy is not enough: a file written to storage, a zero layer count or an empty model each
  // rule out a print. The test for a positive total is also what print_running() relies on.
  const bool printing = total > 0 && busy && sd_job_empty && !model.empty();

  if (printing) {
    print_running(status, code, model, current, total, cached, settings, now_ms, out);
  } else if (!sd_job_empty || flag(status, "receiving")) {
    // A transfer is reported ahead of the ending of an earlier print, which is not looked at in
    // this branch.
    job.condition = tessaline::core::PrinterCondition::busy;
    job.resin_stage = ResinStage::transferring_file;
  } else if (cached != nullptr && !busy) {
    // Reached only when the printer is not busy. One that is busy without a print or a transfer
    // stays idle in standby.
    print_ended(*cached, job);
  }
  // Runs last so that the current vat readings replace those that print_ended() copied from the
  // remembered job.
  common_values(status, printing, uptime_s, job);
  return out;
}

}  // namespace tessaline::platform
