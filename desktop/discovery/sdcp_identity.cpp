/*
 * Runs a request and reply loop over one WebSocket, with a single deadline shared by the open, the
 * sends and the receives. Each message goes first to the accumulator, whose verdict ends the loop,
 * returns the identity or lets it go on; what the accumulator has learned so far feeds the next
 * request. The observation records alongside when evidence is wanted and has no influence on the
 * result.
 */
#include "desktop/discovery/sdcp_identity.h"

#include <optional>

#include "desktop/clock/engine_clock.h"
#include "desktop/clock/wall_clock.h"
#include "desktop/crypto/random_cnonce.h"
#include "desktop/discovery/sdcp_observation.h"
#include "desktop/net/websocket/websocket.h"
#include "platform/discovery/discovery_sdcp_identity.h"
#include "platform/printers/sdcp/sdcp_requests.h"

namespace desktop {

using tessaline::platform::DiscoverySdcpIdentity;

std::optional<tessaline::platform::PrinterDiscoveryIdentity> sdcp_identity(const Endpoint& endpoint,
                                                                          std::string& sdcp_id_out,
                                                                          std::string* evidence_out) {
  sdcp_id_out.clear();
  if (evidence_out != nullptr) evidence_out->clear();
  const std::uint64_t deadline = now_ms() + sdcp_probe_ms;

  WebSocket socket;
  if (!socket.open(endpoint, deadline)) return std::nullopt;
  DiscoverySdcpIdentity accumulator;
  SdcpObservation observation;
  std::string request_id = random_cnonce();
  // Incremented before each use, so the two requests carry different values: a start of 5000 gives
  // 5001, then 5002.
  std::uint64_t counter = now_ms();
  const auto request = [&](std::uint32_t command) {
    const std::optional<std::string> text = tessaline::platform::discovery_sdcp_request(
        command, accumulator.identity.serial, request_id, ++counter, unix_seconds());
    return text && socket.send(*text, deadline);
  };
  if (!request(tessaline::platform::sdcp_cmd_attributes)) return std::nullopt;

  const char* outcome = "incomplete";
  bool status_requested = false;
  while (now_ms() < deadline) {
    const std::optional<std::string> message = socket.receive(deadline);
    // The outcome stays "incomplete" here, and the samples taken so far are still reported below.
    if (!message) break;
    const DiscoverySdcpIdentity::Result result = accumulator.ingest(*message);
    // Sampled after the ingest, because the verdict decides whether a full observation still takes
    // the message.
    if (evidence_out != nullptr) observation.sample(*message, result == DiscoverySdcpIdentity::Result::rejected);
    if (result == DiscoverySdcpIdentity::Result::rejected) {
      outcome = "parser_rejected";
      break;
    }
    if (accumulator.complete && !accumulator.failed) {
      sdcp_id_out = accumulator.sdcp_id;
      if (evidence_out != nullptr) *evidence_out = observation.finish("accepted");
      return std::move(accumulator.identity);
    }
    // Has to come before the status request, which reads request_id through the lambda's reference
    // capture.
    if (!accumulator.sdcp_id.empty()) request_id = accumulator.sdcp_id;
    // One status request, once the printer has named its mainboard.
    if (!status_requested && !accumulator.identity.serial.empty()) {
      if (!request(tessaline::platform::sdcp_cmd_status)) break;
      status_requested = true;
    }
  }
  if (evidence_out != nullptr) *evidence_out = observation.finish(outcome);
  return std::nullopt;
}

}  // namespace desktop
