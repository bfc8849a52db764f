/*
 * Maps locale tags to the interface language codes and builds the one-line text for a job. The
 * status function decides between the job's status label and the activity line; the activity line
 * picks a label first, then adds at most one suffix. Labels of both kinds go through the same
 * wording step, which ignores the language code. Nothing here keeps state between calls.
 */
#include "core/device/locale/device_language.h"

#include <array>
#include <cstdint>

#include "core/model/job_labels.h"
#include "core/text/ascii_text.h"

namespace tessaline::core {
namespace {

// The first entry is also the fallback for tags that match nothing, so "en" has to stay in front.
constexpr std::array<const char*, 6> languages{"en", "pl", "es", "fr", "de", "zh-CN"};

// Sub-steps a printer reports in place of its activity, by activity_step.
constexpr std::array<const char*, 5> step_labels{"Checking bed", "Checking tools", "Flow calibration", "Preheating",
                                                 "Scanning bed"};
// Steps count from 1, so step 4 is step_labels[3], "Preheating". Reordering the labels means
// changing this number too.
constexpr std::uint8_t preheating_step = 4;

}  // namespace

bool supported_language(std::string_view code) {
  for (const char* language : languages) {
    if (code == language) return true;
  }
  return false;
}

const char* normalize_language(std::string_view tag) {
  if (tag.size() < 2) return languages[0];
  // Only the primary subtag decides; "_" and "-" and letter case do not.
  const char prefix[2] = {ascii_lower(tag[0]), ascii_lower(tag[1])};
  const std::string_view primary(prefix, 2);
  // Handled apart because the table holds "zh-CN", which a two-letter prefix can't equal.
  if (primary == "zh") return "zh-CN";
  for (const char* language : languages) {
    if (primary == language) return language;
  }
  return languages[0];
}

std::string_view localized_text(std::string_view /*language*/, std::string_view text) {
  if (text == "Elapsed") return "Printing for";
  if (text == "End at") return "Ends at";
  return text;
}

std::string localized_activity_text(std::string_view language, const JobState& job) {
  const PrinterActivity activity = effective_printer_activity(job);
  std::string_view label = printer_activity_label(activity);
  // Step 0 or a step past the table keeps the activity's own label.
  if (job.activity_step >= 1 && job.activity_step <= step_labels.size()) {
    label = step_labels[job.activity_step - 1];
  }
  // A counter needs a non-zero total as well as bed leveling. It overrides a step label set above,
  // so the line reads "Leveling: 3/25" and not "Scanning bed: 3/25".
  const bool counted = job.activity_total != 0 && activity == PrinterActivity::bed_leveling;
  if (counted) label = "Leveling";

  std::string line(localized_text(language, label));
  if (counted) {
    line.append(": ");
    line.append(std::to_string(job.activity_current));
    line.push_back('/');
    line.append(std::to_string(job.activity_total));
  } else if (job.activity_step == preheating_step && job.activity_value >= 0) {
    // Zero is still shown, as "Preheating: 0 s"; a negative value falls through to the toolhead
    // test.
    line.append(": ");
    line.append(std::to_string(job.activity_value));
    line.append(" s");
  } else if (job.activity_toolhead >= 0 && job.activity_toolhead < static_cast<std::int32_t>(max_toolheads)) {
    // Toolheads are numbered from 0 in the job and from 1 on the display: toolhead 0 reads " /
    // T1".
    line.append(" / T");
    line.append(std::to_string(job.activity_toolhead + 1));
  }
  return line;
}

std::string localized_job_status(std::string_view language, const JobState& job) {
  const bool running = job.phase == JobPhase::preparing || job.phase == JobPhase::printing;
  const bool fine = job.condition == PrinterCondition::normal || job.condition == PrinterCondition::ready;
  if (running && job.activity_text_preferred && job.activity != PrinterActivity::none && fine) {
    return localized_activity_text(language, job);
  }
  return std::string(localized_text(language, job_status_label(job)));
}

}  // namespace tessaline::core
