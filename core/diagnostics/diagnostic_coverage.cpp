/*
 * Keeps one coverage entry per printer feature and moves it between unobserved, partial and
 * observed. Snapshots enter through sample(), download attempts through media() and single
 * findings through observe(); good evidence leads all three through apply_evidence(). Once an
 * entry is observed, only gap() lowers it again. finish() reads the two flags that sample()
 * collects, so it belongs after the last sample.
 */
#include "core/diagnostics/diagnostic_coverage.h"

namespace tessaline::core {
namespace {

// Indexed by the enum value, so the order must follow DiagnosticFeature: thumbnail is 7 and takes
// the eighth text. A missing text would still compile and leave an empty name at the end.
constexpr std::array<std::string_view, diagnostic_feature_count> feature_names{
    "identity", "telemetry", "temperatures", "tools",  "materials", "motion",
    "resin",    "thumbnail", "layers",       "camera", "warnings",  "completion"};

// gap() accepts only texts found in this list. A new coverage_reason has to be added here, with
// the array size raised, before gap() can store it.
constexpr std::array<std::string_view, 10> reasons{
    coverage_reason::not_observed,
    coverage_reason::observed,
    coverage_reason::not_validated,
    coverage_reason::missing_source_evidence,
    coverage_reason::media_audit_required,
    coverage_reason::missing_media_bytes,
    coverage_reason::not_decoded,
    coverage_reason::missing_media_dependencies,
    coverage_reason::no_active_job,
    coverage_reason::slow_export,
};

// The enum has a fixed 32-bit base type, so a cast can give it a value past completion. This test
// must come before such a value is used as an index.
bool known(DiagnosticFeature feature) {
  return static_cast<std::size_t>(feature) < diagnostic_feature_count;
}

bool is_media(DiagnosticFeature feature) {
  return feature == DiagnosticFeature::thumbnail || feature == DiagnosticFeature::layers ||
         feature == DiagnosticFeature::camera;
}

// Good evidence makes the entry observed; lesser evidence never takes an
// observed entry back and otherwise says what was missing.
void apply_evidence(CoverageEntry& entry, const DiagnosticEvidence& evidence) {
  if (evidence.good()) {
    entry.status = CoverageStatus::observed;
    entry.reason = coverage_reason::observed;
    entry.evidence = evidence;
    return;
  }
  if (entry.status == CoverageStatus::observed) return;
  entry.status = CoverageStatus::partial;
  // Sourced evidence can fail good() for a stale snapshot, but also for a zero token or sequence;
  // all of these end as not_validated.
  entry.reason = evidence.sourced ? coverage_reason::not_validated
                                  : coverage_reason::missing_source_evidence;
  entry.evidence = evidence;
}

// A sample alone cannot prove that media bytes were fetched and decoded, so
// it only flags the feature for a media audit.
void flag_media(CoverageEntry& entry, const DiagnosticEvidence& evidence) {
  // Only an untouched entry or one flagged earlier is written. A result from media(), such as
  // missing_media_bytes, therefore outlives later samples, while repeated flags just refresh the
  // evidence.
  if (entry.status != CoverageStatus::unobserved &&
      entry.reason != coverage_reason::media_audit_required) {
    return;
  }
  entry.status = CoverageStatus::partial;
  entry.reason = coverage_reason::media_audit_required;
  entry.evidence = evidence;
}

bool holds_bytes(const SharedBytes& bytes) { return bytes && !bytes->empty(); }

}  // namespace

std::string_view coverage_status_name(CoverageStatus status) {
  switch (status) {
    case CoverageStatus::unobserved: return "unobserved";
    case CoverageStatus::partial: return "partial";
    case CoverageStatus::observed: return "observed";
  }
  return "unknown";
}

std::string_view DiagnosticCoverage::name(DiagnosticFeature feature) {
  return known(feature) ? feature_names[static_cast<std::size_t>(feature)] : "unknown";
}

// sample() does not touch identity, so that feature has to be marked through this method.
void DiagnosticCoverage::observe(DiagnosticFeature feature, const DiagnosticEvidence& evidence) {
  if (!known(feature)) return;
  apply_evidence(entries[static_cast<std::size_t>(feature)], evidence);
}

void DiagnosticCoverage::sample(const PrinterSnapshot& snapshot,
                                const DiagnosticEvidence& evidence) {
  if (snapshot.connection != ConnectionState::online) return;
  const JobState& job = snapshot.job;
  auto at = [this](DiagnosticFeature f) -> CoverageEntry& {
    return entries[static_cast<std::size_t>(f)];
  };

  apply_evidence(at(DiagnosticFeature::telemetry), evidence);

  // Both flags only ever go from false to true. A printer that was idle first and printed later
  // has both set, and finish() then leaves the record alone.
  idle_seen = idle_seen || job.phase == JobPhase::idle;
  // The range test relies on preparing, printing, paused and completed being neighbours in
  // JobPhase. A phase inserted between them would count as an active job.
  active_job_seen = active_job_seen ||
                    (job.phase >= JobPhase::preparing && job.phase <= JobPhase::completed);

  if (job.phase == JobPhase::completed) apply_evidence(at(DiagnosticFeature::completion), evidence);
  // One known reading is enough: a printer that reports just its bed temperature still gets the
  // feature observed.
  if (job.chamber_current_known || job.nozzle_current_known || job.nozzle_target_known ||
      job.bed_current_known || job.bed_target_known) {
    apply_evidence(at(DiagnosticFeature::temperatures), evidence);
  }
  if (job.toolhead_count != 0) apply_evidence(at(DiagnosticFeature::tools), evidence);
  if (!job.materials.slots.empty() || !job.materials.external_spools.empty()) {
    apply_evidence(at(DiagnosticFeature::materials), evidence);
  }
  if (job.velocity_known || job.speed_known || job.fan_known || job.position_known) {
    apply_evidence(at(DiagnosticFeature::motion), evidence);
  }
  if (job.exposure || job.bottle_ml || job.vat_remaining_ml || job.resin.normal_exposure_s ||
      job.resin.layer_height_mm) {
    apply_evidence(at(DiagnosticFeature::resin), evidence);
  }
  if (!job.warning_codes.empty() || job.light_supported) {
    apply_evidence(at(DiagnosticFeature::warnings), evidence);
  }
  // These three go through flag_media() rather than apply_evidence(), so even good evidence leaves
  // them partial until media() confirms a decoded file.
  if (job.camera_supported || job.camera_live) flag_media(at(DiagnosticFeature::camera), evidence);
  if (holds_bytes(job.preview)) flag_media(at(DiagnosticFeature::thumbnail), evidence);
  if (holds_bytes(job.layer_image)) flag_media(at(DiagnosticFeature::layers), evidence);
}

void DiagnosticCoverage::media(DiagnosticFeature feature, bool requested, bool bytes_present,
                               bool dependencies_present, bool decoded,
                               const DiagnosticEvidence& evidence) {
  // An attempt that was never requested says nothing about the feature, so the entry keeps its
  // earlier state instead of showing missing bytes.
  if (!requested || !is_media(feature)) return;
  CoverageEntry& entry = entries[static_cast<std::size_t>(feature)];
  if (bytes_present && dependencies_present && decoded) {
    // Complete media still needs good evidence. With an unsourced record the entry becomes partial
    // with missing_source_evidence, although the file was decoded.
    apply_evidence(entry, evidence);
    return;
  }
  if (entry.status == CoverageStatus::observed) return;
  entry.status = CoverageStatus::partial;
  // The earliest missing step names the reason: bytes, then dependencies, then decoding. With
  // neither bytes nor dependencies present the reason is missing_media_bytes.
  if (!bytes_present) {
    entry.reason = coverage_reason::missing_media_bytes;
  } else if (dependencies_present) {
    entry.reason = coverage_reason::not_decoded;
  } else {
    entry.reason = coverage_reason::missing_media_dependencies;
  }
  entry.evidence = evidence;
}

void DiagnosticCoverage::gap(std::string_view reason) {
  // Store our own static copy so that no entry ever points at the caller's text.
  std::string_view stored;
  for (std::string_view r : reasons) {
    if (r == reason) stored = r;
  }
  // A null data pointer means that no listed text matched, because each match copies a view of a
  // static literal.
  if (stored.data() == nullptr) return;
  for (CoverageEntry& entry : entries) {
    // Entries that are partial or unobserved keep their own, more specific reason. A lowered entry
    // keeps its evidence, and later good evidence can raise it again.
    if (entry.status != CoverageStatus::observed) continue;
    entry.status = CoverageStatus::partial;
    entry.reason = stored;
  }
}

void DiagnosticCoverage::finish() {
  // Without an idle sample the absence of a job is not proven, and after an active job the missing
  // features need no such excuse.
  if (!idle_seen || active_job_seen) return;
  // An idle printer had no job to show a thumbnail, layers or a completion.
  for (DiagnosticFeature f :
       {DiagnosticFeature::thumbnail, DiagnosticFeature::layers, DiagnosticFeature::completion}) {
    CoverageEntry& entry = entries[static_cast<std::size_t>(f)];
    // Only the reason changes; the status stays unobserved. Entries already partial keep what they
    // recorded.
    if (entry.status == CoverageStatus::unobserved) entry.reason = coverage_reason::no_active_job;
  }
}

}  // namespace tessaline::core
