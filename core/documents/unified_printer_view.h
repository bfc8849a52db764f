#pragma once
// One printer as the unified API v1 documents see it: identity, the latest
// connection and job state, freshness and the recent print events. The
// documents read nothing else.
#include <array>
#include <cstdint>
#include <string>

#include "core/model/job_state.h"
#include "core/model/printer_enums.h"
#include "core/model/printer_protocol.h"

namespace tessaline::core {

enum class PrintEventType : std::uint8_t {
  started = 0,
  paused = 1,
  resumed = 2,
  completed = 3,
  failed = 4,
  cancelled = 5,
  milestone = 6,
  attention = 7,
  attention_cleared = 8,
};

struct PrintEvent {
  std::uint32_t sequence = 0;  // within its stream
  std::uint32_t job = 0;       // 0: not tied to a job
  std::uint64_t observed_at_ms = 0;
  PrintEventType type = PrintEventType::started;
  JobKind kind = JobKind::print;
  PrinterCondition condition = PrinterCondition::unknown;
  float progress_percent = 0.0f;
  bool progress_known = false;
  std::uint8_t milestone = 0;
};

inline constexpr std::size_t max_print_events = 8;

struct PrintEventHistory {
  std::uint64_t stream_id = 0;  // 0: no history; the rest is then ignored
  std::uint32_t sequence = 0;
  std::uint32_t job = 0;  // current job within the stream; 0: none
  std::array<PrintEvent, max_print_events> events{};
  std::uint64_t count = 0;  // valid entries at the start of events, 0..8
  std::uint64_t observed_at_ms = 0;
};

struct UnifiedPrinterView {
  std::uint32_t id = 0;
  PrinterProtocol protocol = PrinterProtocol::moonraker;
  std::string name;
  std::string endpoint;  // as the profile holds it
  std::string manufacturer;
  std::string model;
  std::string brand;
  bool selected = false;
  bool printer_control_enabled = false;
  std::uint8_t reachability = 0;  // 0 unknown, 1 online, 2 offline; apart from connection
  std::uint8_t detail_level = 0;  // 1 full, anything else summary
  // The snapshot that fed connection, connection_message and job.
  std::uint32_t connection_printer_id = 0;
  ConnectionState connection = ConnectionState::stopped;
  std::string connection_message;
  JobState job;
  std::uint64_t updated_at_ms = 0;  // host monotonic clock
  bool stale = true;
  PrintEventHistory print_events;
};

}  // namespace tessaline::core
