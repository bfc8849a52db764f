/*
 * Runs one printer's request and reply cycle on a WebSocket, with a single parser chosen at start
 * by the profile's protocol. Starting opens the socket and asks for the attributes; each poll then
 * asks for the status and feeds incoming messages to that parser until it has a usable status,
 * drains what is queued and fills a snapshot. Sending and receiving both branch on which parser
 * pointer is set, so a start that chose one has to come first. They also share the request id,
 * which a message from the printer can replace for later requests.
 */
#include "desktop/printers/sdcp/sdcp_session.h"

#include <algorithm>
#include <optional>

#include "desktop/clock/engine_clock.h"
#include "desktop/clock/wall_clock.h"
#include "desktop/crypto/random_cnonce.h"
#include "desktop/printers/sdcp/sdcp_session_impl.h"
#include "platform/printers/sdcp/sdcp_camera_observation.h"
#include "platform/printers/sdcp/sdcp_identity.h"
#include "platform/printers/sdcp/sdcp_message.h"
#include "platform/printers/sdcp/sdcp_requests.h"

namespace desktop {
namespace {

using tessaline::core::PrinterProtocol;
using tessaline::core::PrinterSnapshot;
using tessaline::platform::SdcpIngest;

}  // namespace

SdcpSession::SdcpSession() : impl_(std::make_unique<Impl>()) {}

SdcpSession::~SdcpSession() = default;

// The counter advances before the text is built, so a request that is refused or fails to go out
// still uses up its number. Only text the socket took is traced.
bool SdcpSession::Impl::send(std::uint32_t cmd, std::uint64_t deadline_ms) {
  std::optional<std::string> text;
  if (elegoo) {
    text = tessaline::platform::elegoo_sdcp_read_request(cmd, mainboard, ++request_counter, now_ms(), request_id);
  } else {
    // The task id goes only with the history request; the other commands pass an empty one.
    const std::string task = cmd == tessaline::platform::sdcp_cmd_history_detail && uniformation
                                 ? uniformation->task_id()
                                 : std::string();
    text = tessaline::platform::uniformation_sdcp_read_request(cmd, mainboard, request_id, ++request_counter,
                                                               unix_seconds(), task);
  }
  if (!text || !socket.send(*text, deadline_ms)) return false;
  trace.message("websocket", "send", *text, {});
  return true;
}

// Everything but the id, state and time keeps its default, so no job data from an earlier poll
// shows. Parser and socket stay untouched.
PrinterSnapshot SdcpSession::Impl::failure() const {
  PrinterSnapshot snapshot;
  snapshot.printer_id = printer_id;
  snapshot.connection = tessaline::core::ConnectionState::offline;
  snapshot.updated_at_ms = now_ms();
  return snapshot;
}

bool SdcpSession::start(const Endpoint& endpoint, const tessaline::core::PrinterProfile& profile,
                        const std::string& root_id, bool media) {
  Impl& self = *impl_;
  self.media = media;
  self.endpoint = endpoint;
  self.printer_id = profile.id;
  self.mainboard = profile.serial;
  if (!tessaline::platform::elegoo_sdcp_valid_mainboard_id(self.mainboard)) return false;

  const char* trace_name = nullptr;
  if (profile.protocol == PrinterProtocol::uniformation_sdcp) {
    self.elegoo.reset();
    self.uniformation = std::make_unique<tessaline::platform::UniformationSdcpParser>(profile.id, self.mainboard);
    // Without the printer's own id a random one serves until the printer names it.
    self.request_id = root_id.empty() ? random_cnonce() : root_id;
    trace_name = "uniformation";
  } else if (profile.protocol == PrinterProtocol::elegoo_sdcp) {
    self.uniformation.reset();
    self.elegoo = std::make_unique<tessaline::platform::ElegooSdcpParser>(profile.id, self.mainboard);
    self.request_id = root_id.empty() ? self.mainboard : root_id;
    trace_name = "elegoo_sdcp";
  } else {
    return false;
  }
  // Reset before the socket opens, so the attributes request lands in the new trace.
  self.trace.reset(trace_name);

  const std::uint64_t now = now_ms();
  // Numbering starts from the engine clock: with now at 5000 the attributes request is number 5001
  // and the next request 5002.
  self.request_counter = now;
  // One deadline covers both steps: an open that takes 3000 ms leaves 500 ms for the request.
  const std::uint64_t deadline = now + start_ms;
  if (!self.socket.open(endpoint, deadline)) return false;
  return self.send(tessaline::platform::sdcp_cmd_attributes, deadline);
}

// Needs one parser to be set, since without an Elegoo parser the other is used unchecked. A
// rejected message returns before the trace, the camera facts and the request id are touched.
SdcpIngest SdcpSession::Impl::take(const std::string& message, std::uint64_t now) {
  const SdcpIngest result = elegoo ? elegoo->ingest(message, now) : uniformation->ingest(message, now);
  if (result == SdcpIngest::rejected) return result;
  trace.message("websocket", "receive", message, {});

  if ((result == SdcpIngest::identity || result == SdcpIngest::status) && media) {
    // The camera facts are read from the JSON alone: a printer may put its
    // message's length before it.
    const std::string_view json = tessaline::platform::sdcp::message_json(message).value_or(std::string_view{});
    std::string observation = tessaline::platform::sdcp_camera_observation(json, endpoint.port);
    // Recorded only when it differs from the last one, so repeated statuses with the same camera
    // facts add one entry.
    if (!observation.empty() && observation != last_camera_observation) {
      trace.camera_observation(observation);
      last_camera_observation = std::move(observation);
    }
  }
  if (uniformation && !uniformation->network_identity().empty()) request_id = uniformation->network_identity();
  return result;
}

PrinterSnapshot SdcpSession::poll() {
  Impl& self = *impl_;
  if (!self.elegoo && !self.uniformation) return self.failure();
  const std::uint64_t deadline = now_ms() + poll_ms;
  if (!self.send(tessaline::platform::sdcp_cmd_status, deadline)) return self.failure();

  for (;;) {
    // Checked on every round, so a stream of messages that never yields a ready status cannot
    // stretch the poll past its deadline.
    if (now_ms() >= deadline) return self.failure();
    const std::optional<std::string> message = self.socket.receive(deadline);
    if (!message) return self.failure();
    std::uint64_t now = now_ms();
    const SdcpIngest result = self.take(*message, now);
    if (result == SdcpIngest::rejected) return self.failure();
    // Other accepted messages have already updated the parser in take; they just don't end the
    // wait.
    if (result != SdcpIngest::status) continue;
    const bool ready = self.elegoo ? self.elegoo->ready(now) : self.uniformation->ready(now);
    if (!ready) continue;

    // A printer that pushes statuses faster than it is polled has more
    // waiting behind this one. Taking only the first would leave the rest
    // queued and show the printer further in the past at every poll; what
    // has already arrived is applied too, so the snapshot is the latest.
    for (std::size_t queued = 0; queued < max_queued_messages; ++queued) {
      const std::optional<std::string> next = self.socket.receive_queued(deadline);
      if (!next) break;
      // The time moves on with each message, so the snapshot is built for the arrival of the last
      // one applied.
      now = now_ms();
      if (self.take(*next, now) == SdcpIngest::rejected) return self.failure();
    }

    if (self.uniformation) {
      const std::string& task = self.uniformation->task_id();
      if (self.uniformation->supports_resin_extensions(now) && !task.empty() && !self.uniformation->history_seen() &&
          self.history_task != task) {
        // The reply is read by a later poll.
        if (!self.send(tessaline::platform::sdcp_cmd_history_detail, deadline)) return self.failure();
        // Set only after the request went out, so a failed send is tried again at a later poll,
        // while a sent one is not repeated for the same task.
        self.history_task = task;
      }
    }
    PrinterSnapshot snapshot;
    if (self.elegoo) {
      self.elegoo->snapshot_into(snapshot, now);
    } else {
      self.uniformation->snapshot_into(snapshot, now);
    }
    // With a deadline of 14000, a now of 11000 allows the preview until 12400, but a now of 13000
    // only until 14000.
    self.attach_preview(snapshot, std::min(now + preview_ms, deadline));
    return snapshot;
  }
}

}  // namespace desktop
