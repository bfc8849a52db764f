/*
 * Reduces a WebRTC offer and answer to the codec facts worth tracing. The signaling method builds
 * one metadata object about the exchange and one payload object with two arrays, filled by running
 * each description through the line filter. That filter works from lists of accepted codecs and
 * parameters, so SDP lines that match none of them, such as candidates and keys, stay out of the
 * payload. Nothing is emitted unless both objects were built completely.
 */
#include "platform/trace/camera_negotiation_trace.h"

#include "core/text/ascii_text.h"
#include "core/text/hex_text.h"
#include "core/text/host_text.h"
#include "core/json/trace_json.h"
#include "platform/trace/diagnostic_transport_trace.h"

#include <algorithm>
#include <array>

namespace tessaline::platform {
namespace {

constexpr std::uint32_t default_port = 8000;
constexpr std::size_t description_max = 131072;
constexpr std::size_t lines_max = 32;
// An offer that contains exactly this line counts as a probe, and its record then also states the
// requested size and frame rate.
constexpr std::string_view probe_line = "a=imageattr:98 recv [x=640,y=360]";

bool hex_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), core::hex_digit);
}

// Calls visit for every line of the text, split at each CR and LF.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
  std::size_t begin = 0;
  // The comparison includes the size, so an empty text still gives one empty line. A CR LF pair
  // also gives an empty line between its two characters, which visitors must accept. A visitor
  // returns false to end the walk.
  while (begin <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", begin);
    if (end == std::string_view::npos) end = text.size();
    if (!visit(text.substr(begin, end - begin))) return;
    begin = end + 1;
  }
}

// The payload type of an "a=rtpmap:" or "a=fmtp:" line: 1 to 3 digits between
// the first ":" and a space at most 4 characters after it.
bool payload_type(std::string_view line, std::string_view& type, std::string_view& rest) {
  // In "a=rtpmap:96 H264/90000" the colon is at 8 and the space at 11, which gives the type "96"
  // and the rest "H264/90000".
  const std::size_t colon = line.find(':');
  const std::size_t space = line.find(' ');
  if (colon == std::string_view::npos || space == std::string_view::npos || space <= colon ||
      space - colon > 4) {
    return false;
  }
  type = line.substr(colon + 1, space - colon - 1);
  rest = line.substr(space + 1);
  return core::ascii_digits(type) && type.size() <= 3;
}

// Checks the value as well as the name, so that free text cannot enter the trace behind a known
// name. A profile such as "42e01f" passes; a parameter without "=" does not.
bool kept_parameter(std::string_view parameter) {
  const std::size_t eq = parameter.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view name = parameter.substr(0, eq);
  const std::string_view value = parameter.substr(eq + 1);
  if (name == "profile-level-id") return value.size() == 6 && hex_digits(value);
  if (name == "level-asymmetry-allowed" || name == "packetization-mode") return value == "0" || value == "1";
  return false;
}

bool has_line(std::string_view text, std::string_view wanted) {
  bool found = false;
  for_each_line(text, [&](std::string_view line) {
    found = line == wanted;
    return !found;
  });
  return found;
}

// Returns an array the caller owns, or null on failure. An item belongs to the array only once it
// has been added, so until then a failure has to free both.
cJSON* string_array(const std::vector<std::string>& lines) {
  cJSON* array = cJSON_CreateArray();
  for (const std::string& line : lines) {
    cJSON* item = cJSON_CreateString(line.c_str());
    if (array == nullptr || item == nullptr || !cJSON_AddItemToArray(array, item)) {
      cJSON_Delete(item);
      cJSON_Delete(array);
      return nullptr;
    }
  }
  return array;
}

}  // namespace

std::uint32_t camera_negotiation_port(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t authority = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t slash = url.find('/', authority);
  // A slash at position 0 means there is no authority, and stopping here also keeps `slash - 1`
  // below from wrapping.
  if (slash == std::string_view::npos || slash == 0) return default_port;
  const std::size_t colon = url.rfind(':', slash - 1);
  if (colon == std::string_view::npos || slash - colon > 6) return default_port;
  const std::string_view text = url.substr(colon + 1, slash - colon - 1);
  const std::optional<std::uint16_t> port = core::port_number(text);
  return port ? *port : default_port;
}

std::vector<std::string> camera_sdp_lines(std::string_view description) {
  std::vector<std::string> lines;
  if (description.empty() || description.size() > description_max) return lines;
  static constexpr std::array<std::string_view, 4> codecs{"VP8/90000", "VP9/90000", "H264/90000",
                                                          "H265/90000"};
  for_each_line(description, [&](std::string_view line) {
    std::string_view type;
    std::string_view rest;
    const bool rtpmap = line.substr(0, 9) == "a=rtpmap:";
    const bool fmtp = line.substr(0, 7) == "a=fmtp:";
    if ((rtpmap || fmtp) && payload_type(line, type, rest)) {
      // The rest of the line has to equal an accepted codec, so audio such as "opus/48000/2" is
      // dropped. A kept line consists of nothing but the prefix, the payload type and that codec
      // name.
      if (rtpmap && std::find(codecs.begin(), codecs.end(), rest) != codecs.end()) {
        lines.emplace_back(line);
      } else if (fmtp) {
        // One fmtp line can add several entries, so the limit has to be checked here too and not
        // only after each line.
        while (!rest.empty() && lines.size() < lines_max) {
          const std::size_t semicolon = rest.find(';');
          std::string_view parameter = rest.substr(0, semicolon);
          // A blank parameter makes the search return npos; taking the smaller of the two values
          // keeps the removal within the text.
          parameter.remove_prefix(std::min(parameter.find_first_not_of(' '), parameter.size()));
          if (kept_parameter(parameter)) {
            // Each parameter becomes a line of its own: "a=fmtp:96
            // packetization-mode=1;profile-level-id=42e01f" gives two entries, both starting with
            // "a=fmtp:96 ".
            lines.push_back("a=fmtp:" + std::string(type) + " " + std::string(parameter));
          }
          if (semicolon == std::string_view::npos) break;
          rest.remove_prefix(semicolon + 1);
        }
      }
    }
    return lines.size() < lines_max;
  });
  return lines;
}

void DiagnosticTransportTrace::camera_signaling(std::string_view url, int status,
                                                std::string_view offer, std::string_view answer) {
  // The record is tied to the media permission, even though it holds no image data.
  if (token == 0 || !media_allowed) return;
  const bool probe = has_line(offer, probe_line);
  core::JsonTree metadata(cJSON_CreateObject());
  core::JsonTree payload(cJSON_CreateObject());
  if (!metadata || !payload) return;
  cJSON* m = metadata.get();
  bool built = cJSON_AddTrueToObject(m, "camera_negotiation") != nullptr &&
               cJSON_AddStringToObject(m, "representation", "codec_contract") != nullptr &&
               cJSON_AddStringToObject(m, "path", "/call/webrtc_local") != nullptr &&
               cJSON_AddStringToObject(m, "method", "POST") != nullptr &&
               cJSON_AddStringToObject(m, "wire_format", "base64-json-sdp") != nullptr &&
               cJSON_AddStringToObject(m, "content_type", "plain/text") != nullptr &&
               cJSON_AddNumberToObject(m, "status", status) != nullptr &&
               cJSON_AddNumberToObject(m, "probe_variant", probe ? 1 : 0) != nullptr;
  if (built && probe) {
    built = cJSON_AddNumberToObject(m, "requested_width", 640) != nullptr &&
            cJSON_AddNumberToObject(m, "requested_height", 360) != nullptr &&
            cJSON_AddNumberToObject(m, "requested_fps", 5) != nullptr &&
            cJSON_AddStringToObject(m, "request_mechanism", "sdp-imageattr-framerate") != nullptr;
  }
  built = built && cJSON_AddNumberToObject(m, "port", camera_negotiation_port(url)) != nullptr;
  for (const auto& [name, description] : {std::pair{"offer", offer}, std::pair{"answer", answer}}) {
    cJSON* array = built ? string_array(camera_sdp_lines(description)) : nullptr;
    // Adding hands the array over to the payload. When that fails the array is still owned here
    // and is freed below; after a failure the next round gets a null array, for which cJSON_Delete
    // does nothing.
    built = array != nullptr && cJSON_AddItemToObject(payload.get(), name, array);
    if (!built) cJSON_Delete(array);
  }
  if (!built) return;
  const std::string metadata_text = core::print_compact_json(m);
  const std::string payload_text = core::print_compact_json(payload.get());
  if (metadata_text.empty() || payload_text.empty()) return;
  // A failed exchange is recorded too. Only a 2xx status together with a non-empty answer counts
  // as "ok".
  const bool ok = status >= 200 && status <= 299 && !answer.empty();
  emit("webrtc", "internal", numbered("camera-negotiation-", false), "camera", metadata_text,
       payload_text, ok ? "ok" : "parse_error", true);
}

}  // namespace tessaline::platform
