#pragma once
// The SDCP messages of one Uniformation resin printer turned into a
// snapshot: identity and status as every SDCP printer sends them, plus the
// resin extensions (task id, layers and job clock, vat temperature, resin
// volume and feeder, the printer's time stamp) and the history entry of the
// running task (Cmd 321) whose slice information gives the job's resin
// settings. A status with filament temperatures hands the connection over to
// an Elegoo parser for good. Pure: the caller passes the engine time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <cjson/cJSON.h>

#include "core/model/printer_snapshot.h"
#include "core/model/resin_print_settings.h"
#include "platform/printers/sdcp/elegoo_sdcp_parser.h"
#include "platform/printers/sdcp/sdcp_identity.h"
#include "platform/printers/sdcp/sdcp_ingest.h"
#include "platform/printers/sdcp/uniformation_job_timing.h"
#include "platform/printers/sdcp/uniformation_layer_execution.h"

namespace tessaline::platform {

class UniformationSdcpParser {
 public:
  // A status older than this makes the printer unreachable.
  static constexpr std::uint64_t fresh_ms = 10000;
  // How long an exposure countdown stays shown without a newer status.
  static constexpr std::uint64_t exposure_shown_ms = 2500;

  // An empty mainboard id is learned from the first accepted Attributes.
  UniformationSdcpParser(std::uint32_t printer_id, std::string_view mainboard_id);
  ~UniformationSdcpParser();
  UniformationSdcpParser(const UniformationSdcpParser&) = delete;
  UniformationSdcpParser& operator=(const UniformationSdcpParser&) = delete;

  // The exact text "pong" is a keep-alive reply: nothing.
  SdcpIngest ingest(std::string_view text, std::uint64_t now_ms);
  bool ready(std::uint64_t now_ms) const;
  // Fresh and never handed over to a filament parser: the history request
  // and the job preview apply.
  bool supports_resin_extensions(std::uint64_t now_ms) const;
  void snapshot_into(core::PrinterSnapshot& out, std::uint64_t now_ms) const;

  // The root "Id" of the last accepted message that had one, as sent.
  const std::string& network_identity() const { return network_identity_; }
  // The current job's task id (a UUID), or empty.
  const std::string& task_id() const { return task_id_; }
  // The history entry of that task has been applied.
  bool history_seen() const { return history_seen_; }
  SdcpFault fault() const { return fault_; }

  // A log reading of the current layer's exposure is wanted now.
  bool needs_layer_execution(std::uint64_t now_ms) const;
  // Applies one log reading when it belongs to the current layer and time.
  void ingest_layer_execution(const UniformationLayerExecution& execution, std::uint64_t now_ms);

 private:
  struct Message;

  SdcpIngest reject(SdcpFault fault);
  bool live(std::uint64_t now_ms) const;
  SdcpFault check_message(const cJSON* root, Message& message) const;
  bool hand_over();
  SdcpIngest apply_status(const cJSON* root, const Message& message, std::uint64_t now_ms);
  void apply_history(const Message& message, std::uint64_t now_ms);
  void forget_task();

  // Job timing (uniformation_job_timing.cpp).
  void reset_timing();
  void update_job_timing(std::optional<std::uint32_t> current_ticks, std::optional<std::uint32_t> total_ticks,
                         std::uint64_t now_ms);
  void update_exposure();
  bool active_layer_cycle() const;
  bool layer_execution_wanted() const;

  UniformationJobTiming timing_;
  core::PrinterSnapshot snapshot_;
  ElegooIdentity identity_;
  std::unique_ptr<ElegooSdcpParser> fdm_;
  std::string mainboard_;
  std::string network_identity_;
  std::string task_id_;
  std::string file_name_;
  std::string preview_path_;
  core::ResinPrintSettings settings_;
  std::uint64_t status_at_ms_ = 0;
  std::optional<std::uint64_t> begin_time_ms_;
  std::optional<std::uint64_t> printer_time_ms_;
  std::optional<std::uint64_t> exposure_started_at_ms_;
  std::optional<UniformationLayerExecution> layer_execution_;
  bool identity_seen_ = false;
  bool status_seen_ = false;
  bool history_seen_ = false;
  SdcpFault fault_ = SdcpFault::none;
};

// Where the printer keeps the print file a history TaskName names: the path
// rebuilt element by element with every byte but letters, digits, "-", "."
// and "_" percent-encoded; only a .ctb file on the printer's own storage.
std::optional<std::string> ctb_preview_path(std::string_view path);

}  // namespace tessaline::platform
