/*
 * Checks how a coverage record turns printer snapshots and media attempts into one verdict per
 * feature: unobserved, partial or observed, with a reason and the evidence behind it. sample marks
 * telemetry and the features whose job fields are filled, observe marks one named feature, and
 * media records how fetching a picture went. finish and gap are called here after the sampling and
 * rewrite what is there: finish explains why an idle printer left entries unobserved, gap lowers
 * observed entries to partial. A record accumulates, so independent scenarios get a fresh one,
 * while tests about order reuse one on purpose.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/diagnostics/diagnostic_coverage.h"

using namespace tessaline::core;

namespace {

// The values are the token, the sequence and two flags. An entry becomes observed only if both
// numbers are nonzero and both flags are true.
constexpr DiagnosticEvidence good{7, 3, true, true};
// Both flags are false here, yet the expected reason is missing_source_evidence, so the first flag
// is judged before the second.
constexpr DiagnosticEvidence unsourced{7, 0, false, false};
constexpr DiagnosticEvidence unvalidated{7, 3, true, false};

// sample ignores a snapshot that is not online, so this is the least a test needs. The job stays
// at its defaults, and a test then adds just the fields it is about.
PrinterSnapshot online() {
  PrinterSnapshot s;
  s.printer_id = 1;
  s.connection = ConnectionState::online;
  return s;
}

// The trace puts the feature name in the failure message, since the reported line is in this
// helper and not in the calling test.
void expect_entry(const DiagnosticCoverage& c, DiagnosticFeature f, CoverageStatus status,
                  std::string_view reason) {
  SCOPED_TRACE(std::string(DiagnosticCoverage::name(f)));
  EXPECT_EQ(c.entry(f).status, status);
  EXPECT_EQ(c.entry(f).reason, reason);
}

}  // namespace

TEST(DiagnosticCoverage, RecordIsPlainAndStartsUnobserved) {
  // A trivially copyable record cannot hold a std::string, so its reasons have to be views of text
  // that outlives it. The gap test below depends on this.
  static_assert(std::is_trivially_copyable_v<DiagnosticCoverage>);
  const DiagnosticCoverage c;
  for (const CoverageEntry& e : c.entries) {
    EXPECT_EQ(e.status, CoverageStatus::unobserved);
    EXPECT_EQ(e.reason, "not_observed");
    EXPECT_EQ(e.evidence.token, 0u);
  }
  EXPECT_FALSE(c.active_job_seen);
  EXPECT_FALSE(c.idle_seen);
}

TEST(DiagnosticCoverage, NamesInFeatureOrder) {
  // The position in this list is the numeric value of the feature. Adding or moving a feature
  // means changing this list, the loops up to 12 and the out-of-range value below.
  const char* expected[] = {"identity", "telemetry", "temperatures", "tools",
                            "materials", "motion", "resin", "thumbnail",
                            "layers", "camera", "warnings", "completion"};
  for (std::uint32_t i = 0; i < 12; ++i) {
    EXPECT_EQ(DiagnosticCoverage::name(static_cast<DiagnosticFeature>(i)), expected[i]);
  }
  // 12 is the first value past the last feature, and must give a text instead of reading beyond
  // the names. The status value 3 below is the same kind of probe.
  EXPECT_EQ(DiagnosticCoverage::name(static_cast<DiagnosticFeature>(12)), "unknown");
  EXPECT_EQ(coverage_status_name(CoverageStatus::partial), "partial");
  EXPECT_EQ(coverage_status_name(static_cast<CoverageStatus>(3)), "unknown");
}

// All steps run on one record, so their order matters. While the entry is partial, each sample
// replaces its reason and evidence, and the stored sequence may fall from 3 to 0. Once sequence 9
// is observed, weaker evidence changes nothing, and only the good evidence with sequence 12 moves
// the entry on.
TEST(DiagnosticCoverage, EvidenceRuleNeverTakesAnObservationBack) {
  struct Step {
    DiagnosticEvidence evidence;
    CoverageStatus status;
    std::string_view reason;
    // What the entry holds after the step, not what the step brought: the second unvalidated step
    // carries 3, but 9 stays.
    std::uint64_t stored_sequence;
  };
  const Step steps[] = {
      {unsourced, CoverageStatus::partial, "missing_source_evidence", 0},
      {unvalidated, CoverageStatus::partial, "not_validated", 3},
      {{7, 0, true, true}, CoverageStatus::partial, "not_validated", 0},  // sequence 0 is not good
      {{0, 3, true, true}, CoverageStatus::partial, "not_validated", 3},  // token 0 is not good
      {{7, 9, true, true}, CoverageStatus::observed, "observed", 9},
      {unsourced, CoverageStatus::observed, "observed", 9},
      {unvalidated, CoverageStatus::observed, "observed", 9},
      {{7, 12, true, true}, CoverageStatus::observed, "observed", 12},
  };
  DiagnosticCoverage c;
  for (const Step& step : steps) {
    c.sample(online(), step.evidence);
    // Telemetry serves as the probe because an online sample marks it even when the job is empty.
    const CoverageEntry& e = c.entry(DiagnosticFeature::telemetry);
    EXPECT_EQ(e.status, step.status);
    EXPECT_EQ(e.reason, step.reason);
    EXPECT_EQ(e.evidence.sequence, step.stored_sequence);
  }
  // observe runs the same rule: the service marks identity with zero evidence.
  c.observe(DiagnosticFeature::identity, DiagnosticEvidence{});
  expect_entry(c, DiagnosticFeature::identity, CoverageStatus::partial, "missing_source_evidence");
  c.observe(static_cast<DiagnosticFeature>(40), good);  // ignored, not out of bounds
}

// The job is filled with an idle phase and a nozzle reading that would count when online. Without
// them the test would pass even if sample went on to read the job.
TEST(DiagnosticCoverage, SnapshotThatIsNotOnlineChangesNothing) {
  PrinterSnapshot s = online();
  s.job.phase = JobPhase::idle;
  s.job.nozzle_current_known = true;
  for (ConnectionState state : {ConnectionState::stopped, ConnectionState::connecting,
                                ConnectionState::offline}) {
    s.connection = state;
    DiagnosticCoverage c;
    c.sample(s, good);
    EXPECT_FALSE(c.idle_seen);
    expect_entry(c, DiagnosticFeature::telemetry, CoverageStatus::unobserved, "not_observed");
    expect_entry(c, DiagnosticFeature::temperatures, CoverageStatus::unobserved, "not_observed");
  }
}

// Each case fills one part of an empty job and then checks all twelve entries, so a field that
// marks a second feature fails just as one that marks nothing. The cases with none hold fields
// that look relevant but do not count, such as flow, or x and z without position_known.
TEST(DiagnosticCoverage, EachFeatureIsMarkedOnlyByItsOwnFields) {
  struct Case {
    const char* what;
    std::function<void(JobState&)> fill;
    std::optional<DiagnosticFeature> feature;  // empty: nothing beyond telemetry
  };
  constexpr std::nullopt_t none = std::nullopt;
  // Thumbnail, layers and camera are absent because a sample alone takes them no further than
  // partial, which the check below does not allow for.
  const std::vector<Case> cases = {
      {"chamber", [](JobState& j) { j.chamber_current_known = true; }, DiagnosticFeature::temperatures},
      {"bed target", [](JobState& j) { j.bed_target_known = true; }, DiagnosticFeature::temperatures},
      {"toolheads", [](JobState& j) { j.toolhead_count = 1; }, DiagnosticFeature::tools},
      {"slot", [](JobState& j) { j.materials.slots.emplace_back(); }, DiagnosticFeature::materials},
      {"spool", [](JobState& j) { j.materials.external_spools.emplace_back(); }, DiagnosticFeature::materials},
      {"fan", [](JobState& j) { j.fan_known = true; }, DiagnosticFeature::motion},
      {"position", [](JobState& j) { j.position_known = true; }, DiagnosticFeature::motion},
      {"flow only", [](JobState& j) { j.flow_known = true; }, none},
      {"one axis only", [](JobState& j) { j.x_known = j.z_known = true; }, none},
      {"bottle", [](JobState& j) { j.bottle_ml = 100.0f; }, DiagnosticFeature::resin},
      {"layer height", [](JobState& j) { j.resin.layer_height_mm = 0.05f; }, DiagnosticFeature::resin},
      {"resin volume only", [](JobState& j) { j.resin.volume_ml = 3.0f; }, none},
      {"warning code", [](JobState& j) { j.warning_codes = {42}; }, DiagnosticFeature::warnings},
      {"light", [](JobState& j) { j.light_supported = true; }, DiagnosticFeature::warnings},
      {"completed", [](JobState& j) { j.phase = JobPhase::completed; }, DiagnosticFeature::completion},
      {"failed job", [](JobState& j) { j.phase = JobPhase::failed; }, none},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    PrinterSnapshot s = online();
    k.fill(s.job);
    // A fresh record for each case, as marks from an earlier case would stay.
    DiagnosticCoverage c;
    c.sample(s, good);
    for (std::uint32_t i = 0; i < 12; ++i) {
      const auto f = static_cast<DiagnosticFeature>(i);
      // Comparing a feature with an empty optional gives false, so a none case leaves telemetry as
      // the only marked entry.
      const bool marked = f == DiagnosticFeature::telemetry || f == k.feature;
      EXPECT_EQ(c.entry(f).status, marked ? CoverageStatus::observed : CoverageStatus::unobserved)
          << DiagnosticCoverage::name(f);
    }
  }
}

// Sampling can show that media exists, but not that it was fetched and decoded, so it stops at
// partial. Only a media call with every flag true makes the entry observed.
TEST(DiagnosticCoverage, MediaSeenInSamplesNeedsAnAuditToBeObserved) {
  PrinterSnapshot s = online();
  s.job.preview = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2});
  // The pointer is set but the buffer is empty, so layers must stay unobserved: the size counts,
  // not just the pointer.
  s.job.layer_image = std::make_shared<const std::vector<std::uint8_t>>();  // holds no picture
  s.job.camera_live = true;
  DiagnosticCoverage c;
  c.sample(s, good);
  // The second sample shows that repeating good evidence does not lift a media feature above
  // partial.
  c.sample(s, good);
  expect_entry(c, DiagnosticFeature::thumbnail, CoverageStatus::partial, "media_audit_required");
  expect_entry(c, DiagnosticFeature::camera, CoverageStatus::partial, "media_audit_required");
  expect_entry(c, DiagnosticFeature::layers, CoverageStatus::unobserved, "not_observed");

  // A failed media attempt says why, and later samples do not paper over it.
  c.media(DiagnosticFeature::camera, true, false, true, false, good);
  expect_entry(c, DiagnosticFeature::camera, CoverageStatus::partial, "missing_media_bytes");
  c.sample(s, good);
  expect_entry(c, DiagnosticFeature::camera, CoverageStatus::partial, "missing_media_bytes");

  // The flags stand for requested, bytes present, dependencies present and decoded. With just the
  // last one false the reason is not_decoded.
  c.media(DiagnosticFeature::layers, true, true, true, false, good);
  expect_entry(c, DiagnosticFeature::layers, CoverageStatus::partial, "not_decoded");
  // Two flags are false now and the missing dependency is reported, so it is checked before
  // decoding. A partial entry also takes the newer reason.
  c.media(DiagnosticFeature::layers, true, true, false, false, good);
  expect_entry(c, DiagnosticFeature::layers, CoverageStatus::partial, "missing_media_dependencies");

  c.media(DiagnosticFeature::thumbnail, false, true, true, true, good);  // not requested
  expect_entry(c, DiagnosticFeature::thumbnail, CoverageStatus::partial, "media_audit_required");
  c.media(DiagnosticFeature::thumbnail, true, true, true, true, good);
  expect_entry(c, DiagnosticFeature::thumbnail, CoverageStatus::observed, "observed");
  // A failed attempt after a good one must not take the observation back, and neither must the
  // sample that follows.
  c.media(DiagnosticFeature::thumbnail, true, false, false, false, good);
  c.sample(s, good);
  expect_entry(c, DiagnosticFeature::thumbnail, CoverageStatus::observed, "observed");

  c.media(DiagnosticFeature::tools, true, true, true, true, good);  // not a media feature
  expect_entry(c, DiagnosticFeature::tools, CoverageStatus::unobserved, "not_observed");
}

// finish replaces not_observed with no_active_job only if the record saw an idle printer and no
// active job, and only for features that need a job. Tools keeps its reason, since an idle printer
// could have shown its tools.
TEST(DiagnosticCoverage, FinishExplainsWhatAnIdlePrinterCouldNotShow) {
  PrinterSnapshot s = online();
  s.job.phase = JobPhase::idle;
  s.job.camera_supported = true;

  DiagnosticCoverage idle_only;
  idle_only.sample(s, good);
  idle_only.finish();
  expect_entry(idle_only, DiagnosticFeature::thumbnail, CoverageStatus::unobserved, "no_active_job");
  expect_entry(idle_only, DiagnosticFeature::layers, CoverageStatus::unobserved, "no_active_job");
  expect_entry(idle_only, DiagnosticFeature::completion, CoverageStatus::unobserved, "no_active_job");
  expect_entry(idle_only, DiagnosticFeature::tools, CoverageStatus::unobserved, "not_observed");

  DiagnosticCoverage printed;
  printed.sample(s, good);
  // Paused counts as an active job. The record has now seen both states, so a missing thumbnail
  // can no longer be blamed on idleness.
  s.job.phase = JobPhase::paused;
  printed.sample(s, good);
  printed.finish();
  EXPECT_TRUE(printed.idle_seen);
  EXPECT_TRUE(printed.active_job_seen);
  expect_entry(printed, DiagnosticFeature::thumbnail, CoverageStatus::unobserved, "not_observed");
  expect_entry(printed, DiagnosticFeature::completion, CoverageStatus::unobserved, "not_observed");

  // With no sample at all idle_seen is false, so nothing is known about a job and the reason stays
  // as it was.
  DiagnosticCoverage never_sampled;
  never_sampled.finish();
  expect_entry(never_sampled, DiagnosticFeature::thumbnail, CoverageStatus::unobserved, "not_observed");
}

// The setup gives entries in all three states: telemetry and motion observed, identity and camera
// partial, tools unobserved. Only the first two may change, and the partial ones keep their own,
// more exact reasons.
TEST(DiagnosticCoverage, GapDowngradesOnlyObservedEntriesAndKeepsTheirEvidence) {
  PrinterSnapshot s = online();
  s.job.fan_known = true;
  s.job.camera_supported = true;
  DiagnosticCoverage c;
  c.sample(s, good);
  c.observe(DiagnosticFeature::identity, unsourced);

  // A reason that gap does not know is ignored as a whole, so motion is still observed afterwards.
  c.gap("no_such_reason");
  expect_entry(c, DiagnosticFeature::motion, CoverageStatus::observed, "observed");

  const std::string slow = "slow_export";  // the record must not keep a view of this
  c.gap(slow);
  expect_entry(c, DiagnosticFeature::telemetry, CoverageStatus::partial, "slow_export");
  expect_entry(c, DiagnosticFeature::motion, CoverageStatus::partial, "slow_export");
  // The text is equal but the address must differ: the record has to point at its own constant,
  // because a view of slow would dangle once that string is gone.
  EXPECT_NE(c.entry(DiagnosticFeature::motion).reason.data(), slow.data());
  EXPECT_EQ(c.entry(DiagnosticFeature::motion).evidence.sequence, good.sequence);
  expect_entry(c, DiagnosticFeature::identity, CoverageStatus::partial, "missing_source_evidence");
  expect_entry(c, DiagnosticFeature::camera, CoverageStatus::partial, "media_audit_required");
  expect_entry(c, DiagnosticFeature::tools, CoverageStatus::unobserved, "not_observed");
}
