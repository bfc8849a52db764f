#pragma once
// The state behind desktop::SdcpSession, shared by its poll loop
// (sdcp_session.cpp) and its preview download (sdcp_preview.cpp).
#include <cstdint>
#include <memory>
#include <string>

#include "core/model/job_state.h"
#include "core/model/printer_snapshot.h"
#include "desktop/net/endpoint.h"
#include "desktop/net/websocket/websocket.h"
#include "desktop/printers/sdcp/sdcp_session.h"
#include "platform/printers/sdcp/elegoo_sdcp_parser.h"
#include "platform/printers/sdcp/sdcp_ingest.h"
#include "platform/printers/sdcp/uniformation_sdcp_parser.h"
#include "platform/trace/diagnostic_transport_trace.h"

namespace desktop {

struct SdcpSession::Impl {
  Impl() { endpoint.port = 80; }

  WebSocket socket;
  std::unique_ptr<tessaline::platform::UniformationSdcpParser> uniformation;
  std::unique_ptr<tessaline::platform::ElegooSdcpParser> elegoo;
  std::uint32_t printer_id = 0;
  std::uint64_t request_counter = 0;  // the last request number used
  std::string mainboard;
  std::string request_id;    // the "Id" every request carries
  std::string history_task;  // the task whose history (Cmd 321) was last asked for
  std::string preview_task;  // the task of the cached preview
  bool media = false;
  std::string last_camera_observation;
  Endpoint endpoint;
  tessaline::core::SharedBytes preview;
  tessaline::platform::DiagnosticTransportTrace trace;

  bool send(std::uint32_t cmd, std::uint64_t deadline_ms);
  // Gives one received message to the printer's parser and, unless the
  // parser rejects it, records it (and a new camera observation) and takes
  // up the printer's own id.
  tessaline::platform::SdcpIngest take(const std::string& message, std::uint64_t now);
  tessaline::core::PrinterSnapshot failure() const;
  // Gives the snapshot the running task's preview, downloading it once per
  // task (sdcp_preview.cpp).
  void attach_preview(tessaline::core::PrinterSnapshot& snapshot, std::uint64_t deadline_ms);
};

}  // namespace desktop
