/*
 * Reads the printer's live stream until one keyframe picture is complete, then records it and the
 * raw bytes leading to it in the trace. Each chunk from the HTTP client goes first into a bounded
 * copy and then into the parser, which hands finished pictures to VideoSample. The chunk consumer
 * stops the transfer on a picture, a failure or a status other than 200. Afterwards the failure
 * text, HTTP status and transport error are weighed in that order to name the result.
 */
#include "desktop/printers/anycubic/anycubic_flv_sample.h"

#include <string>
#include <string_view>
#include <utility>

#include "desktop/clock/engine_clock.h"
#include "desktop/net/http/macos_get.h"
#include "desktop/net/local_peer.h"
#include "platform/printers/anycubic/flv_avc_parser.h"

namespace desktop {
namespace {

using tessaline::platform::PrusaLinkError;
using tessaline::platform::PrusaLinkHttpRequest;
using tessaline::platform::PrusaLinkHttpResponse;
using tessaline::platform::anycubic::FlvAvcParser;
using tessaline::platform::anycubic::FlvBytes;
using tessaline::platform::anycubic::FlvPicture;

constexpr std::uint64_t sample_ms = 3000;
// Bounds both the HTTP body and the raw copy kept in memory.
constexpr std::uint64_t max_stream_bytes = 1048576;
constexpr std::uint64_t max_sample_bytes = 524288;

constexpr std::string_view stream_metadata =
    R"({"codec":"h264","framing":"flv","sample_only":true,"picture_boundary_observed":true,"keyframe":true,"sps":true,"pps":true})";
constexpr std::string_view picture_metadata =
    R"({"codec":"h264","framing":"annex-b","source":"flv","sample_only":true,"keyframe":true,"sps":true,"pps":true})";

// The first keyframe picture; later ones are left to the parser to release.
struct VideoSample {
  FlvBytes bytes{max_sample_bytes};

  static void receive(void* context, FlvPicture&& picture) {
    auto& sample = *static_cast<VideoSample*>(context);
    // An empty buffer stands for "no picture yet", here and in the consumer's stop test. Moving
    // takes over the picture's buffer, and one chunk may complete several pictures, so later ones
    // must not replace it.
    if (sample.bytes.size == 0) sample.bytes = std::move(picture.bytes);
  }
};

std::string_view view(const FlvBytes& bytes, std::uint64_t size) {
  return {reinterpret_cast<const char*>(bytes.data), static_cast<std::size_t>(size)};
}

void observation(tessaline::platform::DiagnosticTransportTrace& trace, std::string_view result, std::uint32_t status,
                 std::uint32_t keyframes) {
  std::string text = R"({"camera_observation":true,"transport":"http","path":"/flv","result":")";
  text.append(result)
      .append(R"(","status":)")
      .append(std::to_string(status))
      .append(R"(,"keyframes_received":)")
      .append(std::to_string(keyframes))
      .append("}");
  trace.camera_observation(text);
}

}  // namespace

void observe_anycubic_flv(const Endpoint& endpoint, tessaline::platform::DiagnosticTransportTrace& trace) {
  // Checked before any request is made; status 0 in the observation says that no HTTP answer was
  // received.
  if (endpoint.port != anycubic_camera_port || !local_peer(endpoint.address)) {
    observation(trace, "invalid_peer", 0, 0);
    return;
  }
  VideoSample sample;
  FlvBytes stream(max_stream_bytes);
  FlvAvcParser parser{.receive = VideoSample::receive, .context = &sample};
  std::string_view failure;

  PrusaLinkHttpRequest request;
  request.url = endpoint.origin() + "/flv";
  request.max_bytes = max_stream_bytes;
  request.deadline_ms = now_ms() + sample_ms;
  trace.request(request.url, "GET", "");
  const HttpBodyConsumer consumer = [&](const PrusaLinkHttpResponse& so_far, std::string_view chunk) {
    if (so_far.http_status != 200) return false;
    // Stored before it is parsed, so that the parser's consumed count is an offset into this copy
    // when the media is cut out below.
    if (!stream.try_append(chunk.data(), chunk.size())) {
      failure = "sample_memory_limit";
    } else if (!parser.feed(chunk.data(), chunk.size())) {
      failure = "invalid_flv";
    }
    return sample.bytes.size == 0 && failure.empty();
  };
  const PrusaLinkHttpResponse response = macos_get(endpoint, request, {}, consumer);
  const std::uint32_t status = response.http_status;
  // The body is never kept here: what was sampled goes in as media below.
  trace.response(status, response.content_type, "", false, "", "", true);

  std::string_view result;
  // A failure outranks a picture: if a chunk completes one and then breaks the format, no media is
  // recorded.
  if (!failure.empty()) {
    result = failure;
  } else if (status == 0) {
    result = "connection_failed";
  } else if (status == 200) {
    // A timeout is tolerated because a live stream need not end by itself; whether a picture came
    // in decides then.
    if (response.error != PrusaLinkError::None && response.error != PrusaLinkError::TimedOut) {
      result = "read_failed";
    } else if (response.error == PrusaLinkError::None && sample.bytes.size == 0 && !parser.finish()) {
      // The body ended cleanly, but inside an FLV tag.
      result = "invalid_flv";
    } else if (sample.bytes.size != 0) {
      // The last chunk can run past the picture, so only the part the parser consumed is recorded.
      // If the count does not fit the copy, the raw stream is left out and the picture is still
      // recorded.
      if (parser.bytes_consumed >= 1 && parser.bytes_consumed <= stream.size) {
        trace.media("http", "camera", view(stream, parser.bytes_consumed), stream_metadata, true);
      }
      trace.media("media", "camera", view(sample.bytes, sample.bytes.size), picture_metadata, true);
      observation(trace, "encoded_keyframe", status, parser.pictures);
      // Returns here because the closing observation below reports zero keyframes.
      return;
    } else {
      result = "no_keyframe";
    }
  } else if (status == 503) {
    result = "camera_inactive";
  } else {
    result = "http_error";
  }
  observation(trace, result, status, 0);
}

}  // namespace desktop
