/*
 * Records what one connection sends and receives as events for the diagnostic trace. A reset takes
 * the token, media permission and rules from the current trace; a zero token turns the recording
 * methods into no-ops. An HTTP exchange is a request followed by its response, which reuses the
 * stored path, method, feature and count so that both events share a correlation id. Bodies that
 * count as binary go out in chunks and need the media permission. Messages with a topic take a
 * separate path, which registers an alias for the device before anything is recorded.
 */
#include "platform/trace/diagnostic_transport_trace.h"

#include "core/trace/engine_time.h"
#include "core/text/secure_wipe.h"
#include "core/json/trace_json.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace tessaline::platform {
namespace {

using core::JsonTree;
using core::TraceEmitResult;

// Shared by all instances, hence atomic; each reset with an active trace draws a new number,
// starting at 1.
std::atomic<std::uint64_t> next_connection{0};

constexpr std::size_t path_max = 2048;
constexpr std::size_t method_max = 16;
constexpr std::size_t range_max = 128;
constexpr std::uint64_t back_pressure_bytes = 196608;
constexpr int back_pressure_sleeps = 50;
constexpr std::size_t message_analysis_max = 65536;
constexpr unsigned message_depth_max = 16;
// What a device segment of a message topic becomes in the trace.
constexpr std::string_view device_alias = "printer-device";

// The page of an outside camera-streaming service that a printer may serve
// as its index: recognised by the project's address in the page.
constexpr std::string_view camera_service_marker = "github.com/ayufan/camera-streamer";
constexpr std::string_view camera_service_id = "camera-streamer";

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// 1 to limit ASCII letters, digits, "_" or "-".
bool token_text(std::string_view text, std::size_t limit) {
  return core::trace_identifier(text) && text.size() <= limit;
}

std::string to_text(std::string_view text) { return std::string(text); }

bool add_string(cJSON* object, const char* name, std::string_view value) {
  // cJSON needs a terminated string, which a view does not promise, so the value is copied first.
  return cJSON_AddStringToObject(object, name, to_text(value).c_str()) != nullptr;
}

// The first match wins, so "/webcam/x.ctb" is "layers" and not "camera". The length tests only
// skip searches that cannot succeed: ".ctb" needs 4 characters, "camera" and "webcam" need 6.
const char* request_feature(std::string_view path) {
  if (path.size() < 4) return "telemetry";
  if (contains(path, ".ctb")) return "layers";
  if (contains(path, "snapshot")) return "camera";
  if (path.size() < 6) return "telemetry";
  if (contains(path, "camera") || contains(path, "webcam")) return "camera";
  return "telemetry";
}

std::uint64_t now_us() {
  const std::int64_t now = esp_timer_get_time();
  // A negative time would become a huge value in the unsigned type, so it is reported as 0.
  return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

// A message id: a string, or a number written compactly, of 1 to 64 letters,
// digits, "_" and "-".
std::string message_id(const cJSON* item) {
  std::string text;
  if (cJSON_IsString(item) && item->valuestring != nullptr) {
    text = item->valuestring;
  } else if (cJSON_IsNumber(item)) {
    text = core::print_compact_json(item);
  }
  // A number such as 1.5 is refused because of its dot. An empty result tells the caller that
  // there is no usable id.
  return token_text(text, 64) ? text : std::string();
}

bool number_is(const cJSON* object, const char* name, double value) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
  return cJSON_IsNumber(item) && item->valuedouble == value;
}

}  // namespace

DiagnosticTransportTrace::DiagnosticTransportTrace(std::string_view name) { reset(name); }

DiagnosticTransportTrace::~DiagnosticTransportTrace() {
  // A request that never got its response is closed with status 0 and marked incomplete, so that
  // it does not stand alone in the trace. This must come before the path is wiped, because the
  // response still reports it.
  if (pending) response(0, "", "", false, "", "", false);
  forget_request();
}

void DiagnosticTransportTrace::forget_request() {
  // A request path may carry a query credential; do not leave it in memory.
  core::wipe_string(path);
  method.clear();
}

// Starts a new connection in the trace. A request still pending is dropped here without a closing
// response, unlike in the destructor.
void DiagnosticTransportTrace::reset(std::string_view name) {
  const core::TraceContext context = core::diagnostic_trace().context();
  token = context.token;
  pending = false;
  media_allowed = context.media;
  rules = context.rules;
  feature = "telemetry";
  forget_request();
  request_intact = true;
  if (token == 0) return;
  const std::string_view chosen = name.empty() ? std::string_view(context.protocol) : name;
  // The name has to fit the fixed buffer with its closing zero. An empty or too long name switches
  // tracing off for this connection rather than filing it under a cut name.
  if (chosen.empty() || chosen.size() >= protocol.size()) {
    token = 0;
    return;
  }
  protocol.fill('\0');
  std::copy(chosen.begin(), chosen.end(), protocol.begin());
  connection = next_connection.fetch_add(1) + 1;
  count = 0;
}

bool DiagnosticTransportTrace::traces_path(std::string_view request_path, std::uint16_t port) const {
  // An entry has to equal the whole path, and port 0 in an entry covers every port. request() does
  // not consult these rules, so the caller has to ask before it records anything.
  return std::none_of(rules.untraced_paths.begin(), rules.untraced_paths.end(),
                      [&](const core::UntracedPath& untraced) {
                        return request_path == untraced.path && (untraced.port == 0 || untraced.port == port);
                      });
}

// With connection 3 and count 7, "http-" becomes "http-3-7", or "http-3" without the count.
std::string DiagnosticTransportTrace::numbered(std::string_view prefix, bool with_count) const {
  std::string id(prefix);
  id += std::to_string(connection);
  if (with_count) {
    id += '-';
    id += std::to_string(count);
  }
  return id;
}

TraceEmitResult DiagnosticTransportTrace::emit(std::string_view transport, std::string_view direction,
                                               std::string_view correlation_id,
                                               std::string_view event_feature,
                                               std::string_view metadata, std::string_view payload,
                                               std::string_view outcome, bool complete) {
  core::TraceEvent event;
  event.token = token;
  event.time_us = now_us();
  event.transport = transport;
  event.direction = direction;
  event.correlation_id = correlation_id;
  event.protocol = protocol_name();
  event.feature = event_feature;
  event.metadata = metadata;
  event.payload = payload;
  event.outcome = outcome;
  event.complete = complete;
  return core::diagnostic_trace().emit(event);
}

void DiagnosticTransportTrace::request(std::string_view url, std::string_view request_method,
                                       std::string_view range) {
  if (token == 0) return;
  // Set before anything below can fail, so that the destructor still closes the request.
  pending = true;
  std::string_view whole_path = url;
  const std::size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) {
    const std::size_t slash = url.find('/', scheme + 3);
    whole_path = slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
  }
  // Wipes the old path before the new one is assigned, since a shorter path would leave the end of
  // the old one in the buffer.
  forget_request();
  path.assign(whole_path.substr(0, path_max));
  method.assign(request_method.substr(0, method_max));
  // Remembers that the stored path or method was cut; the response is then marked incomplete even
  // if its body arrived whole.
  request_intact = whole_path.size() <= path_max && request_method.size() <= method_max;
  feature = request_feature(whole_path);

  JsonTree metadata(cJSON_CreateObject());
  if (!metadata || !add_string(metadata.get(), "method", request_method) ||
      !add_string(metadata.get(), "path", path) ||
      (!range.empty() && !add_string(metadata.get(), "range", range.substr(0, range_max)))) {
    return;
  }
  const std::string text = core::print_compact_json(metadata.get());
  if (text.empty()) return;
  // The response builds its correlation id from this same count, which is what pairs the two
  // events.
  ++count;
  emit("http", "send", numbered("http-", true), "telemetry", text, "null", "ok", true);
}

void DiagnosticTransportTrace::response(std::uint32_t status, std::string_view content_type,
                                        std::string_view body, bool complete,
                                        std::string_view content_range,
                                        std::string_view content_encoding, bool headers_only) {
  if (token == 0) return;
  // Cleared before the early returns below, so that the destructor does not report the same
  // request again.
  pending = false;
  const bool whole = complete && request_intact;
  const std::string correlation = numbered("http-", true);

  JsonTree metadata(cJSON_CreateObject());
  if (!metadata) return;
  cJSON* root = metadata.get();
  if (cJSON_AddNumberToObject(root, "status", status) == nullptr || !add_string(root, "path", path) ||
      !add_string(root, "method", method)) {
    return;
  }
  cJSON* headers = cJSON_AddObjectToObject(root, "headers");
  if (headers == nullptr || !add_string(headers, "Content-Type", content_type) ||
      (!content_range.empty() && !add_string(headers, "Content-Range", content_range)) ||
      (!content_encoding.empty() && !add_string(headers, "Content-Encoding", content_encoding))) {
    return;
  }

  const bool flv = content_type == "video/x-flv";
  // An FLV answer with status 200 and an empty, incomplete body is taken as the start of a stream.
  // It is recorded by its headers rather than as a truncated body.
  if (headers_only || (status == 200 && flv && body.empty() && !whole)) {
    const bool streaming = flv || content_type == "multipart/x-mixed-replace";
    if (!add_string(root, "representation", streaming ? "stream_headers" : "response_headers") ||
        cJSON_AddTrueToObject(root, "headers_only") == nullptr ||
        cJSON_AddBoolToObject(root, "streaming", streaming) == nullptr) {
      return;
    }
    const std::string text = core::print_compact_json(root);
    if (text.empty()) return;
    // Status 0 stands for no answer at all, as in the call from the destructor.
    const bool answered = status != 0;
    emit("http", "receive", correlation, "camera", text, "null", answered ? "ok" : "unavailable",
         answered && request_intact);
    return;
  }

  const bool image = starts_with(content_type, "image/");
  // An image on an ordinary path becomes a thumbnail, while camera and layer paths keep their own
  // feature.
  if (image && std::strcmp(feature, "telemetry") == 0) feature = "thumbnail";
  // A layer path counts as binary whatever its content type, except JSON, which is recorded as
  // text.
  const bool binary =
      image || (std::strcmp(feature, "layers") == 0 && !starts_with(content_type, "application/json"));

  if (!binary) {
    std::string_view payload = body.empty() ? std::string_view("null") : body;
    // Declared outside the branch because the payload becomes a view of it and is read by the emit
    // call further down.
    std::string summary;
    if (starts_with(content_type, "text/html")) {
      if (!add_string(root, "representation", "discovery_summary")) return;
      // A web page is never recorded; only what it says about a camera.
      if (contains(body, "/call/webrtc_local")) {
        summary = R"({"camera_page":true,"signaling_path":"/call/webrtc_local"})";
      } else if (contains(body, camera_service_marker) && contains(body, "stream.mjpg")) {
        summary = std::string(R"({"camera_page":true,"camera_service":")") + std::string(camera_service_id) +
                  R"(","stream_path":"/webcam/stream.mjpg","snapshot_path":"/webcam/snapshot.jpg"})";
      } else {
        summary = R"({"html_body_omitted":true})";
      }
      payload = summary;
    }
    const std::string text = core::print_compact_json(root);
    if (text.empty()) return;
    emit("http", "receive", correlation, "telemetry", text, payload, whole ? "ok" : "truncated", whole);
    return;
  }

  if (media_allowed) {
    const std::string text = core::print_compact_json(root);
    // Uses the transport "http" so that the chunks get the same correlation id as the request.
    if (!text.empty()) binary_response(text, body, whole, "http", feature);
    return;
  }
  if (!add_string(root, "omitted_reason", "media_not_requested")) return;
  const std::string text = core::print_compact_json(root);
  if (text.empty()) return;
  // Without permission for media the event still shows that a binary answer arrived, but none of
  // its bytes.
  emit("http", "receive", correlation, feature, text, "null", "skipped", false);
}

TraceEmitResult DiagnosticTransportTrace::binary_response(std::string_view metadata,
                                                          std::string_view bytes, bool complete,
                                                          std::string_view transport,
                                                          std::string_view chunk_feature) {
  if (token == 0) return TraceEmitResult::inactive;
  // Joins the transport, the connection and the count, for example "http-3-7". The count is not
  // raised here, because an HTTP body has to keep its request's number.
  const std::string correlation = std::string(transport) + "-" + numbered("", true);
  const std::string_view used_feature = chunk_feature.empty() ? std::string_view(feature) : chunk_feature;
  core::TraceSink& sink = core::diagnostic_trace();

  core::TraceEvent event;
  event.token = token;
  event.transport = transport;
  event.direction = "receive";
  event.correlation_id = correlation;
  event.protocol = protocol_name();
  event.feature = used_feature;
  event.metadata = metadata;
  event.payload = "null";
  event.outcome = complete ? "ok" : "truncated";
  event.complete = complete;

  TraceEmitResult result = TraceEmitResult::inactive;
  int sleeps = 0;
  std::uint64_t offset = 0;
  const std::uint64_t total = bytes.size();
  // The body runs at least once, so empty input still gives one chunk of length 0 that is marked
  // final.
  do {
    // Give the export thread time to drain a full queue, but never stall the
    // session for more than half a second per call.
    while (sleeps < back_pressure_sleeps && sink.current_token() == token &&
           sink.queued_bytes() > back_pressure_bytes) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ++sleeps;
    }
    // The trace has ended or been replaced, so the remaining chunks do not belong to it. The
    // result is then that of the last chunk, or inactive if none was sent.
    if (sink.current_token() != token) break;
    const std::uint64_t length = std::min(core::trace_chunk_max, total - offset);
    core::TraceBinaryChunk chunk;
    chunk.data = reinterpret_cast<const std::uint8_t*>(bytes.data()) + offset;
    chunk.length = length;
    chunk.offset = offset;
    chunk.total = total;
    // True only for the chunk that reaches the total, so a transfer that breaks off early has no
    // final chunk.
    chunk.final = offset + length == total;
    event.time_us = now_us();
    result = sink.emit_binary(event, chunk);
    // Chunks go out in order without retries; the first one not queued ends the transfer, and the
    // caller gets that result.
    if (result != TraceEmitResult::queued) break;
    offset += length;
  } while (offset < total);
  return result;
}

TraceEmitResult DiagnosticTransportTrace::media(std::string_view transport,
                                                std::string_view media_feature,
                                                std::string_view bytes, std::string_view metadata,
                                                bool complete) {
  if (token == 0 || !media_allowed) return TraceEmitResult::inactive;
  // Media has no request of its own to take a number from, so each call draws a new one.
  ++count;
  return binary_response(metadata, bytes, complete, transport, media_feature);
}

void DiagnosticTransportTrace::camera_observation(std::string_view json) {
  if (token == 0 || !media_allowed) return;
  // The observation travels as the event's metadata, with an empty payload.
  emit("media", "internal", numbered("camera-observation-", false), "camera", json, "null", "ok", true);
}

void DiagnosticTransportTrace::authorization(std::string_view transport) {
  if (token == 0) return;
  // Records only that authorization was required; the metadata is empty, and no credential is
  // passed in.
  emit(transport, "receive", numbered("auth-", false), "identity", "{}", "null", "auth_required", false);
}

void DiagnosticTransportTrace::parser_input(std::string_view payload, std::string_view context) {
  if (token == 0) return;
  ++count;
  // The context is inserted as it is, so the caller must pass finished JSON, such as an object or
  // a string with its quotes.
  const std::string metadata = "{\"parser_context\":" + std::string(context) + "}";
  emit("http", "internal", numbered("parser-", true), "telemetry", metadata, payload, "ok", true);
}

void DiagnosticTransportTrace::message(std::string_view transport, std::string_view direction,
                                       std::string_view payload, std::string_view topic) {
  if (token == 0) return;
  // The device id in the topic must reach the trace only as an alias: a
  // message whose device segment cannot be aliased is not recorded at all.
  for (const std::string_view prefix : rules.device_topic_prefixes) {
    if (!starts_with(topic, prefix)) continue;
    // After the prefix come the model and then the device. With the prefix "a/", the topic
    // "a/m1/d7/report" gives the device "d7".
    const std::string_view rest = topic.substr(prefix.size());
    const std::size_t model_end = rest.find('/');
    if (model_end != std::string_view::npos) {
      const std::size_t device_end = rest.find('/', model_end + 1);
      if (device_end != std::string_view::npos) {
        const std::string_view device = rest.substr(model_end + 1, device_end - model_end - 1);
        // The alias has to be registered before the event is emitted, because the topic is added
        // to the metadata below with the device still in it.
        if (!token_text(device, 64) || !core::diagnostic_trace().remember_identity(device, device_alias)) {
          return;
        }
      }
    }
    break;
  }

  JsonTree metadata(cJSON_CreateObject());
  if (!metadata) return;
  cJSON* root = metadata.get();
  if (!topic.empty() && !add_string(root, "topic", topic)) return;

  std::string id;
  bool full_snapshot = false;
  // Only the id is wanted here: the pre-scan bounds the parse, and text after
  // the document or a repeated name does not hide the id (the sink judges the
  // payload itself).
  if (payload.size() <= message_analysis_max &&
      core::json_prescan(payload, message_depth_max, 0)) {
    // The payload is a view without a promised end mark, so its length is passed along.
    const JsonTree document(cJSON_ParseWithLength(payload.data(), payload.size()));
    if (document) {
      const cJSON* node = document.get();
      std::string base = "/body";
      if (cJSON_IsObject(node)) {
        // The message may sit inside a wrapper object. The first listed member that holds an
        // object is entered, and `base` follows along, for example to "/body/print", so that the
        // id's path can be written out in full.
        for (const std::string_view member : rules.message_members) {
          const cJSON* item = cJSON_GetObjectItemCaseSensitive(node, to_text(member).c_str());
          if (cJSON_IsObject(item)) {
            node = item;
            base += "/";
            base += member;
            break;
          }
        }
      }
      if (cJSON_IsObject(node)) {
        full_snapshot = (base == "/body/print" && number_is(node, "msg", 0)) || number_is(node, "method", 1002);
        std::string found_path;
        // The keys are tried in the order of the rules, and the first with a usable id wins; an id
        // in an unsuitable form counts as missing.
        for (const std::string_view key : rules.message_id_keys) {
          id = message_id(cJSON_GetObjectItemCaseSensitive(node, to_text(key).c_str()));
          if (!id.empty()) {
            found_path = base + "/";
            found_path += key;
            break;
          }
        }
        if (!id.empty() && direction == "send") {
          // A reply is expected to carry its id at the same path as the request, unless the
          // family's rules name another place for it.
          std::string response_path = found_path;
          for (const core::ResponsePath& moved : rules.response_paths) {
            if (found_path == moved.request) {
              response_path.assign(moved.response);
              break;
            }
          }
          // The pair is owned here until the array accepts it, so each failure before that frees
          // it and drops the event.
          cJSON* pair = cJSON_CreateObject();
          if (pair == nullptr || !add_string(pair, "request", found_path) ||
              !add_string(pair, "response", response_path)) {
            cJSON_Delete(pair);
            return;
          }
          cJSON* dynamic = cJSON_AddArrayToObject(root, "dynamic");
          if (dynamic == nullptr || !cJSON_AddItemToArray(dynamic, pair)) {
            cJSON_Delete(pair);
            return;
          }
        }
      }
    }
  }
  if (transport == "mqtt" && direction == "receive" &&
      !add_string(root, "snapshot_kind", full_snapshot ? "full" : "delta")) {
    return;
  }
  const std::string text = core::print_compact_json(root);
  if (text.empty()) return;
  // A message and its reply that carry the id 42 both become "wire-3-42" on connection 3, which
  // ties them together. Messages without an id share "wire-3-async".
  const std::string correlation = numbered("wire-", false) + "-" + (id.empty() ? "async" : id);
  emit(transport, direction, correlation, "telemetry", text, payload, "ok", true);
}

}  // namespace tessaline::platform
