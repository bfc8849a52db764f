#pragma once
// The SDCP messages of one Elegoo filament printer turned into a snapshot:
// every message must belong to the expected mainboard, Attributes give the
// identity, Status the job and telemetry. The job lives across messages; the
// printer counts as ready only while its status is fresh. Pure: the caller
// passes the engine time with every call.
#include <cstdint>
#include <string>
#include <string_view>

#include <cjson/cJSON.h>

#include "core/model/printer_snapshot.h"
#include "platform/printers/sdcp/sdcp_identity.h"
#include "platform/printers/sdcp/sdcp_ingest.h"

namespace tessaline::platform {

class ElegooSdcpParser {
 public:
  // A status older than this makes the printer unreachable; a machine status
  // this old also ends the job it described.
  static constexpr std::uint64_t fresh_ms = 10000;
  // How long an idle printer keeps showing the job it just completed.
  static constexpr std::uint64_t completion_hold_ms = 2500;

  ElegooSdcpParser(std::uint32_t printer_index, std::string_view mainboard_id);

  // Takes an identity learned elsewhere (the Uniformation parser's hand-over).
  // Its serial must be this parser's mainboard.
  bool seed_identity(const ElegooIdentity& identity);
  SdcpIngest ingest(std::string_view text, std::uint64_t now_ms);
  bool ready(std::uint64_t now_ms) const;
  void snapshot_into(core::PrinterSnapshot& out, std::uint64_t now_ms) const;

  SdcpFault fault() const { return fault_; }
  const ElegooIdentity& identity() const { return identity_; }

 private:
  SdcpIngest reject(SdcpFault fault);
  SdcpIngest apply_status(const cJSON* status, std::uint64_t now_ms);
  bool apply_print_info(const cJSON* info, std::int32_t previous_print_status);
  void reset_job(bool keep_task);
  void update_phase(std::uint64_t now_ms);
  void start_completion_hold(std::uint64_t now_ms);

  core::PrinterSnapshot snapshot_;
  ElegooIdentity identity_;
  std::string mainboard_;
  std::string task_id_;
  std::uint64_t job_generation_ = 1;
  std::uint64_t completed_generation_ = 0;
  std::int32_t machine_status_ = -1;
  std::int32_t print_status_ = -1;
  bool identity_seen_ = false;
  bool machine_status_seen_ = false;
  bool status_seen_ = false;
  bool total_ticks_known_ = false;
  double total_ticks_ = 0.0;
  std::uint64_t status_at_ms_ = 0;
  std::uint64_t machine_status_at_ms_ = 0;
  std::uint64_t hold_until_ms_ = 0;
  SdcpFault fault_ = SdcpFault::none;
  // A job is reset at most once per message.
  bool reset_in_message_ = false;
};

}  // namespace tessaline::platform
