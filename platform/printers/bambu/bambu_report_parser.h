#pragma once
// One report of a Bambu printer (JSON on its MQTT report topic: a full
// report after "pushall", partial ones with only what changed afterwards)
// merged into the printer's snapshot. Members a report leaves out keep their
// last values, so every call starts from the previous snapshot. Pure: no
// clock, no I/O; the time comes as an argument.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/model/printer_snapshot.h"

namespace tessaline::platform {

// What the parser tracks of the printer's jobs besides the snapshot, handed
// from one report to the next with it.
struct BambuJobTracking {
  std::uint32_t sequence = 0;   // jobs begun
  bool awaiting_start = false;  // a job begun while the printer was idle: its start begins no second one
};

struct BambuReportParseResult {
  bool parsed = false;           // a "print" object came (else equal to identity_seen)
  bool status_seen = false;      // the report carried printer status
  bool job_seen = false;         // the report carried a job identity member
  bool identity_seen = false;    // "info" named the product, or held a "module" member
  bool fun_bit_29 = false;       // bit 29 of print "fun"
  bool light_confirmed = false;  // a pending chamber-light change was confirmed
  std::string product_name;      // from "info"; may be empty
  core::PrinterSnapshot snapshot;
  BambuJobTracking tracking;
};

// Reports larger than this are not the printer's.
inline constexpr std::size_t bambu_report_max_bytes = 98304;

// `report` merged into `previous` (and `tracking`) for printer `printer_id`
// at engine time `now_ms`. Text that is not a JSON object, or larger than
// bambu_report_max_bytes, gives an empty result (every flag false).
BambuReportParseResult parse_bambu_report(std::string_view report, const core::PrinterSnapshot& previous,
                                          const BambuJobTracking& tracking, std::uint32_t printer_id,
                                          std::uint64_t now_ms);

}  // namespace tessaline::platform
