#pragma once
// The engine's connection to one SDCP printer, Elegoo (filament) or
// Uniformation (resin), over the blocking WebSocket client: every poll asks
// for the status, reads until the printer's parser has a fresh status and
// then applies whatever else has already arrived, recording the traffic in
// the connection's trace. Resin printers are also asked for the running
// task's history and give the task's preview. All work happens on the
// caller's thread; start and poll block at most until their own deadlines.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/model/printer_profile.h"
#include "core/model/printer_snapshot.h"
#include "desktop/net/endpoint.h"

namespace desktop {

class SdcpSession {
 public:
  static constexpr std::uint64_t start_ms = 3500;  // WebSocket open and the first request
  static constexpr std::uint64_t poll_ms = 4000;
  static constexpr std::uint64_t preview_ms = 1400;  // within a poll, never past its deadline
  // Messages already waiting that one poll applies after the first fresh
  // status; a printer sending more than this per poll is read on at the next.
  static constexpr std::size_t max_queued_messages = 64;

  SdcpSession();
  ~SdcpSession();
  SdcpSession(const SdcpSession&) = delete;
  SdcpSession& operator=(const SdcpSession&) = delete;

  // Opens the WebSocket and asks for the attributes. `root_id` is the message
  // id discovery learned (may be empty). False for a profile whose serial is
  // no mainboard id, a protocol that is not SDCP, or a printer that cannot
  // be reached or asked.
  bool start(const Endpoint& endpoint, const tessaline::core::PrinterProfile& profile, const std::string& root_id,
             bool media);
  // One sample: online with the parsed job when a fresh status arrived,
  // offline (stamped with the engine time) otherwise.
  tessaline::core::PrinterSnapshot poll();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace desktop
