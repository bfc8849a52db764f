/*
 * Takes one timed sample from a printer's TLS camera and reports it to the trace. One deadline,
 * fixed at the start, covers connecting, logging in and reading, so a slow step leaves less time
 * for those after it. Each stage returns a frame count with a result word, and the entry function
 * turns that pair into a single observation whether the sample worked or not. Frames go to the
 * trace one by one as they pass their checks, so a sample that breaks off still counts those
 * before the break.
 */
#include "desktop/printers/bambu/bambu_camera_sample.h"

#include <array>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/text/secure_wipe.h"
#include "desktop/clock/engine_clock.h"
#include "desktop/net/stream/tcp_stream.h"
#include "desktop/net/tls/tls_stream.h"
#include "desktop/printers/bambu/bambu_tls_policy.h"
#include "platform/printers/bambu/bambu_camera_framing.h"

namespace desktop {
namespace {

using tessaline::platform::bambu_camera_header_bytes;

constexpr std::uint32_t frames_wanted = 3;
constexpr TlsLimits camera_limits{1000, 3500};

// Fills `buffer` by the deadline; false when the stream ended, failed or the
// deadline passed first.
bool read_exactly(ByteStream& stream, std::span<char> buffer, std::uint64_t deadline_ms) {
  // One read may bring only part of what is wanted, so the span shrinks from the front until
  // nothing is left: a 1000-byte body arriving as 600 and 400 bytes takes two rounds. An empty
  // buffer succeeds without a read.
  while (!buffer.empty()) {
    const StreamRead got = stream.read_some(buffer, deadline_ms);
    if (got.error != StreamError::none) return false;
    buffer = buffer.subspan(got.bytes);
  }
  return true;
}

// A read that failed before the deadline found the stream closed; one at or
// after it ran out of time.
const char* short_read(std::uint64_t deadline_ms, const char* before_deadline) {
  return now_ms() < deadline_ms ? before_deadline : "timeout";
}

struct SampleOutcome {
  std::uint32_t frames = 0;
  const char* result = "invalid_header";
};

SampleOutcome read_frames(TlsStream& camera, std::uint64_t deadline_ms,
                          tessaline::platform::DiagnosticTransportTrace& trace) {
  SampleOutcome outcome;
  while (outcome.frames < frames_wanted) {
    std::array<char, bambu_camera_header_bytes> head{};
    if (!read_exactly(camera, head, deadline_ms)) {
      outcome.result = short_read(deadline_ms, "stream_closed");
      return outcome;
    }
    const auto header = tessaline::platform::bambu_camera_header(head);
    if (!header) {
      outcome.result = "invalid_header";
      return outcome;
    }
    // Sized by the header, so the body is allocated only once the header has been accepted.
    std::vector<char> body(header->size);
    if (!read_exactly(camera, body, deadline_ms)) {
      outcome.result = short_read(deadline_ms, "truncated_frame");
      return outcome;
    }
    const std::string_view jpeg(body.data(), body.size());
    if (!tessaline::platform::bambu_camera_jpeg(jpeg)) {
      outcome.result = "invalid_jpeg";
      return outcome;
    }
    trace.media("tcp", "camera", jpeg, tessaline::platform::bambu_camera_frame_metadata(*header), true);
    // Counted only after the JPEG check and the trace, so a stream that closes before the third
    // header gives 2 frames and "stream_closed".
    ++outcome.frames;
  }
  outcome.result = "captured";
  return outcome;
}

SampleOutcome run_sample(const std::string& host, const std::string& serial, std::string& access_code,
                         std::uint64_t deadline_ms, tessaline::platform::DiagnosticTransportTrace& trace) {
  TlsStream camera(std::make_unique<TcpStream>(), bambu_serial_policy(serial), camera_limits);
  Endpoint endpoint;
  endpoint.address = host;
  endpoint.port = tessaline::platform::bambu_camera_port;
  if (camera.connect(endpoint, deadline_ms) != StreamError::none) return {0, "tls_connection_failed"};

  tessaline::platform::BambuCameraLogin login{};
  const bool built = tessaline::platform::bambu_camera_login(access_code, login);
  const bool written =
      built && camera.write_all(std::string_view(login.data(), login.size()), deadline_ms) == StreamError::none;
  // The login was the access code's last use.
  tessaline::core::wipe_bytes(login.data(), login.size());
  tessaline::core::wipe_string(access_code);
  if (!written) return {0, "login_write_failed"};
  SampleOutcome outcome = read_frames(camera, deadline_ms, trace);
  camera.close();
  return outcome;
}

}  // namespace

void sample_bambu_camera(const std::string& host, const std::string& serial, std::string& access_code,
                         tessaline::platform::DiagnosticTransportTrace& trace) {
  const std::uint64_t start = now_ms();
  const SampleOutcome outcome = run_sample(host, serial, access_code, start + camera_sample_ms, trace);
  // Covers the early return after a failed connection, which never reaches the wipe in run_sample.
  tessaline::core::wipe_string(access_code);
  // Milliseconds to microseconds: a sample of 2300 ms is reported as 2300000.
  const std::uint64_t duration_us = (now_ms() - start) * 1000;
  trace.camera_observation(tessaline::platform::bambu_camera_observation(outcome.frames, duration_us, outcome.result));
}

}  // namespace desktop
