#pragma once
// Folds what an Elegoo CC2 printer sends over MQTT (attribute and status
// replies, status and attribute pushes) into one printer snapshot. Pure: no
// I/O, no clock; times are engine milliseconds given by the caller.
//
// Status pushes only change what they name, so they are taken only on top of
// a full status and only in an unbroken sequence of ids: a lost push would
// leave a stale value standing as if it were current. After a gap every push
// is refused until the next full status starts a new sequence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/printer_snapshot.h"
#include "platform/printers/sdcp/sdcp_identity.h"

namespace tessaline::platform {

// Method numbers of the CC2 JSON.
inline constexpr std::uint32_t elegoo_cc2_attributes_method = 1001;
inline constexpr std::uint32_t elegoo_cc2_status_method = 1002;
inline constexpr std::uint32_t elegoo_cc2_status_push = 6000;
inline constexpr std::uint32_t elegoo_cc2_attributes_push = 6008;

// How long a status, and each group of values in it, stays current.
inline constexpr std::uint64_t elegoo_cc2_fresh_ms = 15000;
// How long a job that just ended is still shown after the printer went idle.
inline constexpr std::uint64_t elegoo_cc2_hold_ms = 2000;

enum class ElegooCc2Result : std::uint8_t {
  ignored = 0,          // not for this caller, a repeated push, or nothing to apply
  malformed = 1,        // the session ends
  attributes = 2,       // the attributes request is answered
  status = 3,           // the status request is answered
  push_refused = 4,     // no full status yet, or the push sequence is broken
  serial_mismatch = 5,  // "sn" names another printer; the session ends
};

class ElegooCc2Reducer {
 public:
  ElegooCc2Reducer();

  // Starts over for one printer: connecting, with the identity's serial as
  // the one every reply must carry (brand "ELEGOO" unless the identity names one).
  void configure(std::uint32_t printer_id, const ElegooIdentity& identity);

  // One payload received at `now`. `expected_id` is the id of the request
  // whose reply is awaited on the response topic; 0 on the status topic.
  ElegooCc2Result apply(std::string_view payload, std::uint64_t now, std::uint32_t expected_id);

  // The snapshot as of `now`: a job that just ended is held for
  // elegoo_cc2_hold_ms while the printer reports idle; a status older than
  // elegoo_cc2_fresh_ms reads offline, and each older group loses its known flags.
  void snapshot_into(core::PrinterSnapshot& out, std::uint64_t now) const;
  core::PrinterSnapshot snapshot(std::uint64_t now) const;

  // A full status has been applied.
  bool status_seen() const { return status_seen_; }
  // Model and firmware learned from attributes.
  const ElegooIdentity& identity() const { return identity_; }

 private:
  ElegooIdentity identity_;
  core::PrinterSnapshot current_;
  std::optional<core::PrinterSnapshot> held_;
  std::string task_id_;
  std::uint64_t progress_at_ms_ = 0;
  std::uint64_t print_status_at_ms_ = 0;
  std::uint64_t nozzle_at_ms_ = 0;
  std::uint64_t bed_at_ms_ = 0;
  std::uint64_t chamber_at_ms_ = 0;
  std::uint64_t fan_at_ms_ = 0;
  std::uint64_t position_at_ms_ = 0;
  std::uint64_t status_at_ms_ = 0;
  std::uint64_t hold_until_ms_ = 0;
  std::uint32_t last_push_id_ = 0;
  std::uint32_t last_machine_status_;
  std::uint32_t last_sub_status_;
  bool push_id_known_ = false;
  bool status_seen_ = false;
  bool sequence_fault_ = true;
  bool exception_active_ = false;
};

}  // namespace tessaline::platform
