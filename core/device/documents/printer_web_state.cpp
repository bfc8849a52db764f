/*
 * Turns printer views into JSON objects, singly or as a list, and answers two small questions
 * about a view: its display address and whether its light can be switched. printer_state_json
 * derives the shared facts once, then appends identity, connection, capabilities, light, job and
 * materials in that order. The job part hands over to separate writers for finish time, exposure
 * and details. Time comes in as two clocks: now_ms is compared with the view's own timestamps, and
 * now_unix serves the finish time alone.
 */
#include "core/device/documents/printer_web_state.h"

#include <array>
#include <limits>
#include <string_view>

#include "core/device/documents/printer_web_details.h"
#include "core/device/documents/web_detail_text.h"
#include "core/documents/local_endpoint.h"
#include "core/documents/unified_json_text.h"
#include "core/documents/unified_nozzles_materials.h"
#include "core/model/job_labels.h"
#include "core/text/job_name_display.h"

namespace tessaline::core {
namespace {

constexpr std::size_t text_limit = 192;
constexpr std::size_t preview_limit = 160;
// The last second of 2019 UTC: a wall clock at or before it was never set.
constexpr std::int64_t wall_clock_unset_until = 1577836799;
// A sample of a remaining exposure that is not refreshed by the printer's own
// timer stays current for this long after the view's sample.
constexpr std::uint64_t exposure_sample_life_ms = 2500;

// Indexed by the numeric value of ResinStage, so the order must follow that enum. Leaving out an
// entry would still compile and put a null pointer in the last slot.
constexpr std::array<const char*, 16> resin_stage_ids{
    "unknown",  "standby", "homing",   "lowering",  "exposing",      "lifting",
    "pausing",  "paused",  "stopping", "stopped",   "completed",     "checking_file",
    "transferring_file", "exposure_test", "device_test", "finishing"};

const char* resin_stage_api_id(ResinStage stage) {
  const auto v = static_cast<std::uint8_t>(stage);
  // A stage value beyond the table reads as "unknown" instead of indexing past its end.
  return v < resin_stage_ids.size() ? resin_stage_ids[v] : "unknown";
}

// What a printer object derives once from its view and the clock.
struct Derived {
  bool resin = false;
  bool full = false;
  bool active_job = false;
  std::uint64_t age_s = 0;
};

Derived derive(const UnifiedPrinterView& view, std::uint64_t now_ms) {
  const PrinterDriver& driver = printer_driver(view.protocol);
  Derived d;
  // The job's own technology wins; the driver's default decides only while the job reports
  // unknown.
  d.resin = view.job.technology == PrinterTechnology::resin ||
            (view.job.technology == PrinterTechnology::unknown && driver.default_resin != 0);
  d.full = view.detail_level == 1;
  // Relies on the enum order: preparing and the phases numbered after it count as an active job,
  // which includes phases that running() rejects.
  d.active_job = static_cast<std::uint8_t>(view.job.phase) >= static_cast<std::uint8_t>(JobPhase::preparing);
  // Whole seconds, rounded down, so 2999 ms gives 2. A view stamped later than now_ms gets age 0
  // instead of a wrapped unsigned difference.
  d.age_s = now_ms >= view.updated_at_ms ? (now_ms - view.updated_at_ms) / 1000 : 0;
  return d;
}

bool running(JobPhase phase) { return phase == JobPhase::preparing || phase == JobPhase::printing; }

// Starts with a comma, so it cannot write the first member of an object. The key goes out
// unescaped and must be a plain literal.
void member(std::string& out, const char* key, std::string_view value) {
  out.append(",\"");
  out.append(key);
  out.append("\":");
  web_detail::string(out, value, text_limit);
}

void job_text(std::string& out, bool shown, const std::string& text) {
  if (shown && !text.empty()) {
    web_detail::string(out, bounded_job_name(text, text_limit), text_limit);
  } else {
    out.append("null");
  }
}

void preview_reference(std::string& out, const std::string& reference) {
  if (reference.empty()) {
    out.append("null");
  } else {
    web_detail::string(out, reference, preview_limit);
  }
}

void append_finish_time(std::string& out, const UnifiedPrinterView& view, const Derived& d, std::uint64_t now_ms,
                        std::int64_t now_unix) {
  const JobState& job = view.job;
  // A finish time needs a fresh view, a running job, a set wall clock and a known remaining time.
  // The last test keeps the subtraction below from wrapping when the sample is older than the time
  // it had left.
  const bool known = !view.stale && running(job.phase) && now_unix > wall_clock_unset_until &&
                     view.updated_at_ms != 0 && job.remaining_known && now_ms >= view.updated_at_ms &&
                     job.remaining_seconds >= d.age_s;
  if (!known) {
    out.append("null");
    return;
  }
  // Takes off the time passed since the sample: 600 seconds left in a view 45 seconds old leaves
  // 555 to add to now_unix.
  const auto left = static_cast<std::int64_t>(job.remaining_seconds - d.age_s);
  // A wall clock so far off that the sum would not fit gives no time at all.
  if (now_unix > std::numeric_limits<std::int64_t>::max() - left) {
    out.append("null");
    return;
  }
  out.append(std::to_string(now_unix + left));
}

void append_exposure(std::string& out, const UnifiedPrinterView& view, std::uint64_t now_ms) {
  const JobState& job = view.job;
  const bool exposing = job.resin_stage == ResinStage::exposing || job.resin_stage == ResinStage::exposure_test;
  // The has_value test must stand before the reads through job.exposure. A sample that is not live
  // is accepted up to and including 2500 ms after the view's update.
  const bool live = !view.stale && running(job.phase) && exposing && now_ms >= view.updated_at_ms &&
                    job.exposure.has_value() &&
                    (job.exposure->live || now_ms - view.updated_at_ms <= exposure_sample_life_ms);
  out.append(",\"exposure_remaining_ms\":");
  if (!live) {
    out.append("null,\"exposure_valid_for_ms\":0");
    return;
  }
  const ExposureSample& e = *job.exposure;
  // The countdown runs from the sample's own timestamp, while the validity period is measured from
  // the view's update.
  const std::uint64_t elapsed = now_ms >= e.sampled_at_ms ? now_ms - e.sampled_at_ms : 0;
  std::uint64_t remaining = 0;
  if (e.remaining_ms > elapsed) {
    // Rounded up to whole tenths of a second in 64 bits: a remaining time
    // near the top of its 32-bit range must not wrap to a few milliseconds.
    remaining = (e.remaining_ms - elapsed + 99) / 100 * 100;
  }
  append_unsigned(out, remaining);
  out.append(",\"exposure_valid_for_ms\":");
  // A view 1000 ms old leaves 1500 ms of validity. The subtraction cannot wrap, because the live
  // test has already limited the age for samples that are not live.
  append_unsigned(out, e.live ? exposure_sample_life_ms : exposure_sample_life_ms - (now_ms - view.updated_at_ms));
}

void append_job(std::string& out, const UnifiedPrinterView& view, const Derived& d, std::uint64_t now_ms,
                std::int64_t now_unix, const PrinterStateMedia& media) {
  const JobState& job = view.job;
  out.append("{\"phase\":");
  append_json_string(out, job_phase_api_id(job.phase));
  out.append(",\"condition\":");
  append_json_string(out, printer_condition_api_id(job.condition));
  out.append(",\"activity\":");
  // Activity is given just for the selected printer, with full detail and a fresh online
  // connection; otherwise it is null.
  if (d.full && view.selected && !view.stale && view.connection == ConnectionState::online) {
    append_json_string(out, printer_activity_api_id(effective_printer_activity(job)));
  } else {
    out.append("null");
  }
  out.append(",\"progress\":");
  float progress = job.progress_percent;
  // Out-of-range reports are pulled into 0 to 100, so 103 is written as 100.
  if (progress < 0.0f) progress = 0.0f;
  if (progress > 100.0f) progress = 100.0f;
  append_nullable_float(out, d.active_job && job.progress_known, progress);
  out.append(",\"name\":");
  job_text(out, d.active_job, job.name);
  out.append(",\"subtitle\":");
  job_text(out, d.active_job, job.subtitle);
  out.append(",\"elapsed_seconds\":");
  append_unsigned_or_null(out, d.active_job && job.elapsed_known, job.elapsed_seconds);
  out.append(",\"remaining_seconds\":");
  // This is the remaining time as sampled; the view's age is taken off only in the finish time.
  append_unsigned_or_null(out, d.active_job && job.remaining_known, job.remaining_seconds);
  out.append(",\"current_layer\":");
  // Layer 0 means not reported and gives null.
  append_unsigned_or_null(out, d.active_job && job.current_layer != 0, job.current_layer);
  out.append(",\"total_layers\":");
  append_unsigned_or_null(out, d.active_job && job.total_layers != 0, job.total_layers);
  out.append(",\"estimated_finish_unix\":");
  append_finish_time(out, view, d, now_ms, now_unix);
  // The stage and exposure keys are left out for a filament printer, not written as null.
  if (d.resin) {
    out.append(",\"resin_stage\":");
    append_json_string(out, resin_stage_api_id(job.resin_stage));
    append_exposure(out, view, now_ms);
  }
  out.append(",\"details\":");
  if (d.full) {
    // Already complete JSON, so it is appended raw; passing it through a string writer would quote
    // it.
    out.append(printer_web_details_json(job, d.resin));
  } else {
    out.append("null");
  }
  out.append(",\"preview\":{\"model\":");
  preview_reference(out, media.model_preview);
  out.append(",\"layer\":");
  preview_reference(out, media.layer_preview);
  out.append(",\"layer_valid_for_ms\":");
  append_unsigned(out, media.layer_valid_for_ms);
  out.append("}}");
}

}  // namespace

std::string printer_state_json(const UnifiedPrinterView& view, std::uint64_t now_ms, std::int64_t now_unix,
                               const PrinterStateMedia& media) {
  const PrinterDriver& driver = printer_driver(view.protocol);
  const Derived d = derive(view, now_ms);
  const JobState& job = view.job;
  const bool dashboard = driver.dashboard != 0;

  std::string out = "{\"id\":";
  append_unsigned(out, view.id);
  member(out, "name", view.name);
  member(out, "protocol", driver.id);
  member(out, "technology", d.resin ? "resin" : "fdm");
  member(out, "manufacturer", view.manufacturer);
  member(out, "model", view.model);
  member(out, "brand", view.brand);
  member(out, "endpoint", view.endpoint);
  out.append(",\"selected\":");
  append_bool(out, view.selected);
  out.append(",\"dashboard_available\":");
  append_bool(out, dashboard);
  out.append(",\"printer_control_enabled\":");
  append_bool(out, view.printer_control_enabled);
  member(out, "reachability", reachability_api_id(view.reachability));
  out.append(",\"connection\":");
  append_connection(out, view);

  out.append(",\"capabilities\":{\"light.set\":{\"supported\":");
  // Supported says the printer has a light, available says it can be switched now. While a change
  // is pending the first can be true and the second false.
  append_bool(out, d.full && job.light_supported);
  out.append(",\"available\":");
  append_bool(out, printer_light_available(view));
  out.append("},\"printer.select\":{\"supported\":");
  append_bool(out, dashboard);
  out.append(",\"available\":");
  append_bool(out, dashboard && view.reachability != 2);
  out.append(
      "},\"print.pause\":{\"supported\":false,\"available\":false},"
      "\"print.resume\":{\"supported\":false,\"available\":false},"
      "\"print.stop\":{\"supported\":false,\"available\":false},"
      "\"speed.set\":{\"supported\":false,\"available\":false},"
      "\"camera.view\":{\"supported\":false,\"available\":false}}");

  out.append(",\"light\":{\"supported\":");
  append_bool(out, d.full && job.light_supported);
  out.append(",\"on\":");
  // The light's state needs reachability 1, whereas supported and pending are written without that
  // test.
  web_detail::boolean(out, d.full && view.reachability == 1 && job.light_supported, job.light_on);
  out.append(",\"pending\":");
  append_bool(out, d.full && job.light_pending);
  out.append(",\"target_on\":");
  web_detail::boolean(out, d.full && job.light_pending, job.light_target_on);
  out.append("},\"job\":");
  // Without reachability 1 or with an unknown phase the whole job is null, previews included.
  if (view.reachability == 1 && job.phase != JobPhase::unknown) {
    append_job(out, view, d, now_ms, now_unix, media);
  } else {
    out.append("null");
  }
  out.append(",\"materials\":");
  out.append(unified_api_materials_json(view));
  out.push_back('}');
  return out;
}

std::string printer_states_json(std::span<const UnifiedPrinterView> views, std::uint64_t now_ms,
                                std::int64_t now_unix) {
  std::string out = "{\"schema_version\":1,\"printers\":[";
  // The list carries no previews: this default media object is shared by the printers in it.
  const PrinterStateMedia no_media;
  bool first = true;
  for (const UnifiedPrinterView& view : views) {
    if (!first) out.push_back(',');
    out.append(printer_state_json(view, now_ms, now_unix, no_media));
    first = false;
  }
  out.append("]}");
  return out;
}

std::string printer_display_address(const UnifiedPrinterView& view) {
  // An endpoint that does not pass the local check gives an empty string.
  if (!is_local_printer_endpoint(view.endpoint, view.protocol)) return {};
  std::string_view host = view.endpoint;
  if (host.starts_with("https://")) {
    host.remove_prefix(8);
  } else if (host.starts_with("http://")) {
    host.remove_prefix(7);
  }
  return std::string(host.substr(0, host.find(':')));
}

bool printer_light_available(const UnifiedPrinterView& view) {
  // A pending change blocks a further one until light_pending clears.
  return view.reachability == 1 && view.selected && !view.stale && view.detail_level == 1 &&
         view.connection == ConnectionState::online && view.job.light_supported && !view.job.light_pending;
}

}  // namespace tessaline::core
