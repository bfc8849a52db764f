#pragma once
// The per-connection trace recorder: every protocol session and HTTP exchange
// describes its traffic through one of these, which turns it into trace
// events with fixed conventions and hands them to the process-wide sink.
// Nothing here reports failure to the caller: an event the sink refuses is
// lost (and counted there).
#include "core/trace/trace_sink.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaline::platform {

class DiagnosticTransportTrace {
 public:
  // An empty protocol name means the sink's current protocol.
  explicit DiagnosticTransportTrace(std::string_view protocol = {});
  // A request still waiting for its response gets a closing response record.
  ~DiagnosticTransportTrace();
  DiagnosticTransportTrace(const DiagnosticTransportTrace&) = delete;
  DiagnosticTransportTrace& operator=(const DiagnosticTransportTrace&) = delete;

  // Binds the recorder to the sink's current session with a fresh connection
  // number. Inactive (records nothing) when no session runs or the name has
  // 32 characters or more.
  void reset(std::string_view protocol);

  // Whether an HTTP exchange is recorded at all: the session's family may keep
  // some paths (the URL after the endpoint's origin) out of the trace.
  bool traces_path(std::string_view path, std::uint16_t port) const;

  // One HTTP request; its path, method and feature are kept for the response.
  void request(std::string_view url, std::string_view method, std::string_view range);

  // The response to the pending request.
  //   complete:     true when the whole body arrived (nothing was cut off by a
  //                 body cap, time-out or error); false marks it "truncated".
  //   headers_only: true when only the headers are recorded (a stream that is
  //                 not read, or a request that got no answer).
  void response(std::uint32_t status, std::string_view content_type, std::string_view body,
                bool complete, std::string_view content_range, std::string_view content_encoding,
                bool headers_only);

  // Binary bytes cut into chunks of at most 32768 bytes, one record each.
  //   metadata: compact JSON object text.
  //   bytes:    the raw bytes (any values).
  //   complete: true when these are all the bytes of the object.
  //   feature:  empty means the feature of the pending request.
  // Returns the last emit result.
  core::TraceEmitResult binary_response(std::string_view metadata, std::string_view bytes,
                                        bool complete, std::string_view transport,
                                        std::string_view feature);

  // Binary media ("thumbnail", "camera" or "layers"); recorded only when the
  // session allows media. Argument order differs from binary_response.
  core::TraceEmitResult media(std::string_view transport, std::string_view feature,
                              std::string_view bytes, std::string_view metadata, bool complete);

  // A camera observation (compact JSON object); only when media is allowed.
  void camera_observation(std::string_view json);

  // One WebRTC camera negotiation, recorded as its codec contract only (not
  // the session descriptions); only when media is allowed.
  void camera_signaling(std::string_view url, int status, std::string_view offer,
                        std::string_view answer);

  // The printer refused us for want of credentials.
  void authorization(std::string_view transport);

  // What a parser was given. context: a JSON value text.
  void parser_input(std::string_view payload, std::string_view context);

  // One wire message, any size (a payload over 65536 bytes is recorded, but
  // without a message id). direction: "send", "receive" or "internal".
  void message(std::string_view transport, std::string_view direction, std::string_view payload,
               std::string_view topic);

 private:
  core::TraceEmitResult emit(std::string_view transport, std::string_view direction,
                             std::string_view correlation_id, std::string_view feature,
                             std::string_view metadata, std::string_view payload,
                             std::string_view outcome, bool complete);
  std::string_view protocol_name() const { return protocol.data(); }
  std::string numbered(std::string_view prefix, bool with_count) const;
  void forget_request();

  std::uint64_t token = 0;
  std::uint64_t connection = 0;
  std::array<char, 32> protocol{};
  std::uint64_t count = 0;
  bool pending = false;
  bool media_allowed = false;
  core::TraceRules rules;
  bool request_intact = true;
  std::string path;
  std::string method;
  const char* feature = "telemetry";
};

}  // namespace tessaline::platform
