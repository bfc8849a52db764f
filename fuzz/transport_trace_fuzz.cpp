// The transport trace recorder on the process-wide sink, as a protocol
// session uses it: wire messages (each pre-scanned for its message id),
// HTTP exchanges, media, camera observations and parser inputs, in the
// order the input gives. The first byte picks the secret the session
// remembered, the printer family (whose trace rules apply) and whether media
// is on. The rest is up to six operations split by marker lines; each begins
// with a letter, then a line (topic or URL), then the payload or body:
//   S / R  a message sent / received on the family's transport
//   H      a GET of the URL answered 200; the first body line is the
//          content type, the rest the body
//   B      media bytes; a line holding a number up to 131072 asks for
//          that many, the body over and over (NUL bytes when it is empty)
//   C      a camera observation;  P  a parser input
//
// Every record is JSON without the secret; every message is recorded once or
// counted as lost, and only an Anycubic topic whose device cannot be aliased
// suppresses it. A message record keeps its topic and names this recorder's
// connection (the n-th input's recorder is the process's n-th); its id, when
// it has one, stands in the payload under one of the family's id keys, and a
// sent message's request path leads to it; only received MQTT messages carry
// a snapshot kind, "full" exactly when the family's report in the payload
// announces one (unless the payload is too deep or has brackets or quotes
// after its document, which the recorder does not analyse). The sink
// replaces remembered secrets and identities wherever they occur, so each of
// these checks is left out only when its own field shows such a replacement.
// A web page never reaches the trace; media comes in chunks of at most 32768
// bytes that add up to the bytes, and only the last one is final.
#include <cjson/cJSON.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json_tree.h"
#include "core/json/trace_json.h"
#include "core/model/printer_protocol.h"
#include "core/trace/trace_sink.h"
#include "fuzz/base64_reference.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/trace_checks.h"
#include "platform/printers/families.h"
#include "platform/trace/diagnostic_trace_names.h"
#include "platform/trace/diagnostic_transport_trace.h"

namespace {

using tessaline::core::JsonTree;
using tessaline::core::PrinterProtocol;
using tessaline::core::TraceSink;
using tessaline::platform::DiagnosticTransportTrace;

constexpr std::size_t max_operations = 6;
constexpr std::size_t chunk_bytes = 32768;
constexpr std::string_view device_alias = "printer-device";
// Larger payloads are recorded without looking for an id.
constexpr std::size_t analysis_max = 65536;
constexpr std::size_t analysis_depth_max = 16;
// Four chunks: the recorder never has to wait for the sink to drain.
constexpr std::size_t media_max = 4 * chunk_bytes;

struct Record {
  JsonTree tree;
  const cJSON* metadata = nullptr;
  const cJSON* payload = nullptr;
  std::string correlation;
};

std::string string_member(const cJSON* node, const char* name) {
  const cJSON* item = cJSON_IsObject(node) ? cJSON_GetObjectItemCaseSensitive(node, name) : nullptr;
  return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : "";
}

// The records queued since the last call, each whole JSON without the secret.
std::vector<Record> take_records(TraceSink& sink, std::uint64_t token, std::string_view secret,
                                 std::string_view protocol) {
  std::vector<Record> out;
  for (const auto& [seq, text] : fuzz::drain(sink, token)) {
    Record record;
    record.tree.reset(cJSON_ParseWithLength(text.data(), text.size()));
    FUZZ_CHECK(record.tree != nullptr);
    // A media chunk's Base64 is written after the sink's scrub: the bytes may
    // spell anything, the secret's letters included. It is set aside while
    // the rest is searched.
    cJSON* binary = cJSON_GetObjectItemCaseSensitive(record.tree.get(), "binary");
    cJSON* base64 = cJSON_IsObject(binary) ? cJSON_DetachItemFromObjectCaseSensitive(binary, "base64") : nullptr;
    fuzz::check_strings(record.tree.get(), secret);
    if (base64 != nullptr) cJSON_AddItemToObject(binary, "base64", base64);
    record.metadata = cJSON_GetObjectItemCaseSensitive(record.tree.get(), "metadata");
    record.payload = cJSON_GetObjectItemCaseSensitive(record.tree.get(), "payload");
    FUZZ_CHECK(cJSON_IsObject(record.metadata) && record.payload != nullptr);
    FUZZ_CHECK(string_member(record.metadata, "protocol") == protocol);
    record.correlation = string_member(record.tree.get(), "correlation_id");
    FUZZ_CHECK(tessaline::core::trace_identifier(record.correlation));
    out.push_back(std::move(record));
  }
  return out;
}

// The device segment an Anycubic topic names, when it has one.
std::optional<std::string_view> device_segment(std::string_view topic, const tessaline::core::TraceRules& rules) {
  for (const std::string_view prefix : rules.device_topic_prefixes) {
    if (!topic.starts_with(prefix)) continue;
    const std::string_view rest = topic.substr(prefix.size());
    const std::size_t model_end = rest.find('/');
    if (model_end == std::string_view::npos) return std::nullopt;
    const std::size_t device_end = rest.find('/', model_end + 1);
    if (device_end == std::string_view::npos) return std::nullopt;
    return rest.substr(model_end + 1, device_end - model_end - 1);
  }
  return std::nullopt;
}

// Values printers send for "no identity": the sink leaves them as they are.
bool placeholder(std::string_view value) {
  return value == "None" || value == "none" || value == "null" ||
         (!value.empty() && value.find_first_not_of("0-") == std::string_view::npos);
}

// Where the first text the sink puts in place of a remembered secret, host
// or identity shows, or npos. In an identifier "[redacted]" becomes
// "_redacted_"; a mainboard id becomes a number padded with zeros to 32
// digits (fewer than 129 values are remembered, so 28 zeros lead it).
std::size_t scrub_mark(std::string_view text) {
  std::size_t first = std::string_view::npos;
  for (const std::string_view mark :
       {"redacted", "host-", "alias-", "printer-", "0000000000000000000000000000"}) {
    first = std::min(first, text.find(mark));
  }
  return first;
}

bool scrubbed(std::string_view text) { return scrub_mark(text) != std::string_view::npos; }

// Whether the sink replaced something in a member name of the object.
bool scrubbed_name(const cJSON* object) {
  for (const cJSON* child = object->child; child != nullptr; child = child->next) {
    if (child->string != nullptr && scrubbed(child->string)) return true;
  }
  return false;
}

// A value as an id is written: a string, or a number in compact form.
std::string id_text(const cJSON* node) {
  if (cJSON_IsString(node) && node->valuestring != nullptr) return node->valuestring;
  return cJSON_IsNumber(node) ? tessaline::core::print_compact_json(node) : std::string();
}

// The value at a request path "/body/a/b" of the payload document.
std::string value_at(const cJSON* document, std::string_view path) {
  const cJSON* node = document;
  FUZZ_CHECK(path.starts_with("/body/"));
  path.remove_prefix(5);
  while (!path.empty() && node != nullptr) {
    path.remove_prefix(1);
    const std::size_t end = path.find('/');
    const std::string name(path.substr(0, end));
    node = cJSON_IsObject(node) ? cJSON_GetObjectItemCaseSensitive(node, name.c_str()) : nullptr;
    path = end == std::string_view::npos ? std::string_view() : path.substr(end);
  }
  return id_text(node);
}

// Whether `id` is the value of a member named by one of the family's id keys,
// in the payload document or in one of its object members.
bool holds_id(const cJSON* object, std::string_view id, std::span<const std::string_view> keys, bool nested) {
  if (!cJSON_IsObject(object)) return false;
  for (const cJSON* child = object->child; child != nullptr; child = child->next) {
    const bool key = std::find(keys.begin(), keys.end(), std::string_view(child->string)) != keys.end();
    if (key && id_text(child) == id) return true;
    if (nested && holds_id(child, id, keys, false)) return true;
  }
  return false;
}

bool number_member(const cJSON* object, const char* name, double value) {
  const cJSON* item = cJSON_IsObject(object) ? cJSON_GetObjectItemCaseSensitive(object, name) : nullptr;
  return cJSON_IsNumber(item) && item->valuedouble == value;
}

// The report a family reads a snapshot's kind from is the first of its message
// members that is an object, else the document itself; it announces a full
// one by "method" 1002, or, as "print", by "msg" 0.
bool announces_full(const cJSON* document, const tessaline::core::TraceRules& rules) {
  if (!cJSON_IsObject(document)) return false;
  const cJSON* report = document;
  std::string_view name;
  for (const std::string_view member : rules.message_members) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(document, std::string(member).c_str());
    if (cJSON_IsObject(item)) {
      report = item;
      name = member;
      break;
    }
  }
  return (name == "print" && number_member(report, "msg", 0)) || number_member(report, "method", 1002);
}

// Levels of objects and arrays, the node's own included.
std::size_t nesting(const cJSON* node) {
  std::size_t deepest = 0;
  for (const cJSON* child = node->child; child != nullptr; child = child->next) {
    deepest = std::max(deepest, nesting(child));
  }
  return cJSON_IsObject(node) || cJSON_IsArray(node) ? deepest + 1 : deepest;
}

// A payload's document, and whether the recorder surely analyses it: not too
// deep, and what follows the document opens or closes no string, object or
// array (the recorder refuses text that ends unbalanced or inside a string).
struct Document {
  JsonTree tree;
  bool analysed = false;
};

Document read_document(std::string_view payload) {
  Document document;
  if (payload.size() > analysis_max) return document;
  const char* end = nullptr;
  document.tree.reset(cJSON_ParseWithLengthOpts(payload.data(), payload.size(), &end, false));
  if (document.tree == nullptr) return document;
  const std::string_view after = payload.substr(static_cast<std::size_t>(end - payload.data()));
  document.analysed = nesting(document.tree.get()) <= analysis_depth_max &&
                      after.find_first_of("\"{}[]") == std::string_view::npos;
  return document;
}

// A wire message as the session handed it to the recorder.
struct Message {
  std::string_view transport;
  std::string_view direction;
  std::string_view payload;
  std::string_view topic;
};

// The topic is recorded as given, unless the sink replaced a remembered value
// in it or cut a URL's credentials out of it; a device the topic names never
// shows in the record (remembered values of fewer than 4 bytes are replaced
// only where they stand whole, never inside a longer text such as a topic).
void check_topic(const cJSON* metadata, std::string_view topic, std::optional<std::string_view> device) {
  const std::string recorded = string_member(metadata, "topic");
  if (device && device->size() >= 4 && !placeholder(*device) && *device != device_alias) {
    FUZZ_CHECK(recorded.find("/" + std::string(*device) + "/") == std::string::npos);
  }
  const std::string_view given = topic.substr(0, topic.find('\0'));  // cJSON strings end at a NUL
  if (!scrubbed(recorded) && !scrubbed_name(metadata) && given.find("://") == std::string_view::npos) {
    FUZZ_CHECK(recorded == given);
  }
}

// Received MQTT messages, and only they, say whether they are a full report
// or a delta; a payload too large to analyse or not JSON is a delta.
void check_snapshot_kind(const cJSON* metadata, const Message& message, const Document& document,
                         const tessaline::core::TraceRules& rules) {
  const cJSON* kind = cJSON_GetObjectItemCaseSensitive(metadata, "snapshot_kind");
  if (message.transport != "mqtt" || message.direction != "receive") {
    FUZZ_CHECK(kind == nullptr);
    return;
  }
  if (kind == nullptr) {
    FUZZ_CHECK(scrubbed_name(metadata));  // the name itself was scrubbed
    return;
  }
  const std::string value = cJSON_IsString(kind) ? kind->valuestring : "";
  if (scrubbed(value)) return;
  FUZZ_CHECK(value == "full" || value == "delta");
  const bool announced = announces_full(document.tree.get(), rules);
  if (value == "full") FUZZ_CHECK(announced);
  if (announced && document.analysed) FUZZ_CHECK(value == "full");
}

// The id the correlation names after this recorder's "wire-N-", or nothing
// when the sink replaced a remembered value inside that prefix.
std::optional<std::string> correlated_id(const std::string& correlation, std::uint64_t connection) {
  const std::string prefix = "wire-" + std::to_string(connection) + "-";
  if (!correlation.starts_with(prefix)) {
    FUZZ_CHECK(scrub_mark(correlation) <= prefix.size());
    return std::nullopt;
  }
  return correlation.substr(prefix.size());
}

// A message id comes from the payload, under one of the family's id keys;
// without one the message is "async". A sent message names where its id
// stands, and where the answer carries it: the same path unless the family
// says the printer answers under another.
void check_message_id(const cJSON* metadata, const std::string& id, std::string_view direction,
                      const cJSON* document, const tessaline::core::TraceRules& rules) {
  if (scrubbed(id)) return;
  FUZZ_CHECK(!id.empty() && id.size() <= 64);
  const cJSON* dynamic = cJSON_GetObjectItemCaseSensitive(metadata, "dynamic");
  if (document == nullptr || direction != "send") FUZZ_CHECK(dynamic == nullptr);
  if (id != "async") {
    FUZZ_CHECK(document != nullptr && holds_id(document, id, rules.message_id_keys, true));
    if (direction == "send") FUZZ_CHECK(dynamic != nullptr || scrubbed_name(metadata));
  }
  const cJSON* pair = cJSON_GetArrayItem(dynamic, 0);
  if (pair == nullptr || scrubbed_name(pair)) return;
  const std::string request = string_member(pair, "request");
  const std::string response = string_member(pair, "response");
  if (scrubbed(request) || scrubbed(response)) return;
  FUZZ_CHECK(value_at(document, request) == id);
  FUZZ_CHECK(response == request ||
             std::any_of(rules.response_paths.begin(), rules.response_paths.end(), [&](const auto& moved) {
               return moved.request == request && moved.response == response;
             }));
}

// Every record is checked field by field: a check is left out only where the
// sink replaced a remembered value in the very field it reads.
void check_message(const std::vector<Record>& records, std::uint64_t dropped, const Message& message,
                   std::uint64_t connection, const tessaline::core::TraceRules& rules) {
  const std::optional<std::string_view> device = device_segment(message.topic, rules);
  if (records.size() + dropped == 0) {
    // Left out only when the device in the topic could not be aliased.
    FUZZ_CHECK(device.has_value() && !placeholder(*device));
    return;
  }
  // One record, or one loss (a record whose payload had to be left out is
  // written and counted as lost as well).
  FUZZ_CHECK(records.size() <= 1 && dropped <= 1);
  if (records.empty()) return;
  const Record& record = records.front();
  check_topic(record.metadata, message.topic, device);
  const Document document = read_document(message.payload);
  check_snapshot_kind(record.metadata, message, document, rules);
  if (const std::optional<std::string> id = correlated_id(record.correlation, connection)) {
    check_message_id(record.metadata, *id, message.direction, document.tree.get(), rules);
  }
}

// An image body with media on: chunks of at most 32768 bytes that add up to
// it, each where it stands in the body, the last one final and no other.
void check_chunks(const std::vector<Record>& records, std::string_view bytes) {
  FUZZ_CHECK(records.size() == (bytes.empty() ? 1 : (bytes.size() + chunk_bytes - 1) / chunk_bytes));
  std::string joined;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const cJSON* binary = cJSON_GetObjectItemCaseSensitive(records[i].tree.get(), "binary");
    FUZZ_CHECK(cJSON_IsObject(binary));
    FUZZ_CHECK(records[i].correlation == records.front().correlation);
    const cJSON* offset = cJSON_GetObjectItemCaseSensitive(binary, "offset");
    const cJSON* total = cJSON_GetObjectItemCaseSensitive(binary, "total");
    FUZZ_CHECK(cJSON_IsNumber(offset) && offset->valuedouble == static_cast<double>(joined.size()));
    FUZZ_CHECK(cJSON_IsNumber(total) && total->valuedouble == static_cast<double>(bytes.size()));
    FUZZ_CHECK(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(binary, "final")) == (i + 1 == records.size()));
    const std::optional<std::string> chunk = fuzz::base64_reference_decode(string_member(binary, "base64"));
    FUZZ_CHECK(chunk.has_value() && chunk->size() <= chunk_bytes);
    FUZZ_CHECK(!chunk->empty() || bytes.empty());
    joined += *chunk;
  }
  FUZZ_CHECK(joined == bytes);
}

// The bytes a media operation hands over: the body, or when the line asks for
// a length, the body repeated to it (NUL bytes for an empty body), so that a
// short input reaches bodies of several whole chunks.
std::string media_bytes(std::string_view line, std::string_view body) {
  std::size_t length = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), length);
  if (line.empty() || error != std::errc() || end != line.data() + line.size() || length > media_max) {
    return std::string(body);
  }
  if (body.empty()) return std::string(length, '\0');
  std::string bytes;
  bytes.reserve(length);
  while (bytes.size() < length) bytes.append(body.substr(0, length - bytes.size()));
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::uint64_t token = 0;
  const fuzz::Selected input = fuzz::select_first(fuzz::input_text(data, size));
  const std::string_view secret = fuzz::trace_secrets[input.choice % fuzz::trace_secrets.size()];
  const PrinterProtocol protocol = fuzz::trace_protocols[(input.choice >> 2) & 7];
  const bool media = (input.choice & 0x20u) != 0;
  const auto& family = tessaline::platform::printer_family(protocol);
  const std::string_view protocol_name = tessaline::platform::trace_protocol_name(protocol);
  const bool mqtt = protocol == PrinterProtocol::bambu_lan || protocol == PrinterProtocol::anycubic_kobra_signed ||
                    protocol == PrinterProtocol::elegoo_cc2;
  const std::string_view transport = mqtt ? "mqtt" : "websocket";

  TraceSink& sink = tessaline::core::diagnostic_trace();
  ++token;
  // Each input makes one recorder, the only ones in this process, and each
  // takes the next connection number: the n-th input's is n.
  const std::uint64_t connection = token;
  FUZZ_CHECK(sink.begin(token, "p1", "s1", protocol_name, media, family.trace));
  FUZZ_CHECK(sink.remember_secret(secret));
  {
    DiagnosticTransportTrace trace;
    for (const std::string_view part : fuzz::input_parts(input.rest, max_operations)) {
      if (part.empty()) continue;
      const char op = part.front();
      const std::size_t line_end = part.find('\n');
      const std::string_view line = part.substr(1, line_end == std::string_view::npos ? part.npos : line_end - 1);
      const std::string_view body = line_end == std::string_view::npos ? std::string_view() : part.substr(line_end + 1);
      const std::uint64_t dropped_before = sink.status().dropped;

      switch (op) {
        case 'S':
        case 'R': {
          const std::string_view direction = op == 'S' ? "send" : "receive";
          trace.message(transport, direction, body, line);
          const std::vector<Record> records = take_records(sink, token, secret, protocol_name);
          const Message message{transport, direction, body, line};
          check_message(records, sink.status().dropped - dropped_before, message, connection, family.trace);
          break;
        }
        case 'H': {
          const std::size_t type_end = body.find('\n');
          const std::string_view content_type = body.substr(0, type_end);
          const std::string_view reply = type_end == std::string_view::npos ? std::string_view() : body.substr(type_end + 1);
          trace.request(line, "GET", "");
          trace.response(200, content_type, reply, true, "", "", false);
          std::vector<Record> records = take_records(sink, token, secret, protocol_name);
          if (records.empty()) break;
          const Record& request = records.front();
          if (string_member(request.tree.get(), "direction") == "send") {
            records.erase(records.begin());
          }
          if (records.empty()) break;
          if (content_type.starts_with("text/html")) {
            // A web page is never recorded as text; only what it says about a
            // camera, a summary led by "camera_page" or "html_body_omitted"
            // true (names the sink may have scrubbed a secret out of). A
            // layer file's path makes the reply media, recorded only as bytes.
            const cJSON* payload = records.front().payload;
            FUZZ_CHECK(cJSON_IsNull(payload) || (cJSON_IsObject(payload) && cJSON_IsTrue(payload->child)));
          }
          if (content_type.starts_with("image/") && media && sink.status().dropped == dropped_before) {
            check_chunks(records, reply);
          }
          break;
        }
        case 'B': {
          const std::string bytes = media_bytes(line, body);
          trace.media("http", "thumbnail", bytes, "{}", true);
          if (const std::vector<Record> records = take_records(sink, token, secret, protocol_name);
              media && sink.status().dropped == dropped_before) {
            check_chunks(records, bytes);
          } else {
            FUZZ_CHECK(media || records.empty());
          }
          break;
        }
        case 'C':
          trace.camera_observation(body);
          FUZZ_CHECK(media || take_records(sink, token, secret, protocol_name).empty());
          break;
        case 'P':
          trace.parser_input(body, "\"status\"");
          break;
        default:
          break;
      }
      take_records(sink, token, secret, protocol_name);
    }
  }
  take_records(sink, token, secret, protocol_name);
  sink.stop();
  return 0;
}
