#pragma once
// Which printer features one diagnostic connection observed, how far, and on
// which trace evidence. A feature counts as observed only when a sample is
// backed by a telemetry record of the same connection that the trace kept.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/model/printer_snapshot.h"

namespace tessaline::core {

enum class DiagnosticFeature : std::uint32_t {
  identity = 0,
  telemetry = 1,
  temperatures = 2,
  tools = 3,
  materials = 4,
  motion = 5,
  resin = 6,
  thumbnail = 7,
  layers = 8,
  camera = 9,
  warnings = 10,
  completion = 11,
};

inline constexpr std::size_t diagnostic_feature_count = 12;

enum class CoverageStatus : std::uint32_t {
  unobserved = 0,
  partial = 1,
  observed = 2,
};

// "unobserved", "partial", "observed"; "unknown" for any other value.
std::string_view coverage_status_name(CoverageStatus status);

// The reason texts an entry can carry. Entries keep views of these, so a
// reason must always be one of them (static storage).
namespace coverage_reason {
inline constexpr std::string_view not_observed = "not_observed";
inline constexpr std::string_view observed = "observed";
inline constexpr std::string_view not_validated = "not_validated";
inline constexpr std::string_view missing_source_evidence = "missing_source_evidence";
inline constexpr std::string_view media_audit_required = "media_audit_required";
inline constexpr std::string_view missing_media_bytes = "missing_media_bytes";
inline constexpr std::string_view not_decoded = "not_decoded";
inline constexpr std::string_view missing_media_dependencies = "missing_media_dependencies";
inline constexpr std::string_view no_active_job = "no_active_job";
inline constexpr std::string_view slow_export = "slow_export";
}  // namespace coverage_reason

// What the trace says about the connection a sample came from.
struct DiagnosticEvidence {
  std::uint64_t token = 0;     // trace token of the connection
  std::uint64_t sequence = 0;  // trace sequence of its latest telemetry record
  bool sourced = false;        // such a record exists and nothing was dropped
  bool validated = false;      // the snapshot is not older than that record

  bool good() const { return sourced && validated && token != 0 && sequence != 0; }
};

struct CoverageEntry {
  CoverageStatus status = CoverageStatus::unobserved;
  std::string_view reason = coverage_reason::not_observed;
  DiagnosticEvidence evidence;
};

// Plain and trivially copyable: it travels by value inside printer results.
struct DiagnosticCoverage {
  std::array<CoverageEntry, diagnostic_feature_count> entries{};
  bool active_job_seen = false;  // some sample showed preparing, printing, paused or completed
  bool idle_seen = false;        // some sample showed the job phase idle

  // The feature's name; "unknown" for any value above completion.
  static std::string_view name(DiagnosticFeature feature);

  // Marks one feature by the evidence rule. Unknown features are ignored.
  void observe(DiagnosticFeature feature, const DiagnosticEvidence& evidence);
  // Folds one online snapshot into the record; anything else changes nothing.
  void sample(const PrinterSnapshot& snapshot, const DiagnosticEvidence& evidence);
  // Marks thumbnail, layers or camera from one media sampling attempt.
  void media(DiagnosticFeature feature, bool requested, bool bytes_present,
             bool dependencies_present, bool decoded, const DiagnosticEvidence& evidence);
  // Downgrades every observed entry to partial with `reason`, which must be
  // one of the coverage_reason texts; any other text is ignored.
  void gap(std::string_view reason);
  // Closes the record when the printer's work ends.
  void finish();

  // `feature` must be one of the twelve named features.
  const CoverageEntry& entry(DiagnosticFeature feature) const {
    return entries[static_cast<std::size_t>(feature)];
  }
};

}  // namespace tessaline::core
