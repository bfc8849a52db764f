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
//   B      media bytes;  C  a camera observation;  P  a parser input
//
// Every record is JSON without the secret; every message is recorded once or
// counted as lost, and only an Anycubic topic whose device cannot be aliased
// suppresses it; a message id named as a request path is really there in the
// payload; a web page never reaches the trace; media comes in chunks that
// add up to the bytes.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json_tree.h"
#include "core/json/trace_json.h"
#include "core/model/printer_protocol.h"
#include "core/trace/trace_sink.h"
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
    fuzz::check_strings(record.tree.get(), secret);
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

// What the sink puts in place of a remembered secret, host or identity (in
// an identifier, "[redacted]" becomes "_redacted_").
bool scrubbed_text(std::string_view text) {
  for (const std::string_view mark : {"redacted", "host-", "alias-", "printer-"}) {
    if (text.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

// Whether any string or member name of the record shows a replacement.
bool scrubbed_record(const cJSON* node) {
  if (node->string != nullptr && scrubbed_text(node->string)) return true;
  if (cJSON_IsString(node) && node->valuestring != nullptr && scrubbed_text(node->valuestring)) return true;
  for (const cJSON* child = node->child; child != nullptr; child = child->next) {
    if (scrubbed_record(child)) return true;
  }
  return false;
}

// The payload's value at a request path "/body/a/b", as an id is written.
std::string value_at(std::string_view payload, std::string_view path) {
  const JsonTree document(cJSON_ParseWithLength(payload.data(), payload.size()));
  const cJSON* node = document.get();
  FUZZ_CHECK(path.starts_with("/body/"));
  path.remove_prefix(5);
  while (!path.empty() && node != nullptr) {
    path.remove_prefix(1);
    const std::size_t end = path.find('/');
    const std::string name(path.substr(0, end));
    node = cJSON_IsObject(node) ? cJSON_GetObjectItemCaseSensitive(node, name.c_str()) : nullptr;
    path = end == std::string_view::npos ? std::string_view() : path.substr(end);
  }
  if (cJSON_IsString(node) && node->valuestring != nullptr) return node->valuestring;
  return cJSON_IsNumber(node) ? tessaline::core::print_compact_json(node) : std::string();
}

void check_message(const std::vector<Record>& records, std::uint64_t dropped, std::string_view transport,
                   std::string_view direction, std::string_view payload, std::string_view topic,
                   const tessaline::core::TraceRules& rules) {
  const std::optional<std::string_view> device = device_segment(topic, rules);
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
  // The sink replaces remembered values of fewer than 4 bytes only where they
  // stand whole, never inside a longer text such as a topic.
  if (device && device->size() >= 4 && !placeholder(*device) && *device != device_alias) {
    const std::string recorded = string_member(record.metadata, "topic");
    FUZZ_CHECK(recorded.find("/" + std::string(*device) + "/") == std::string::npos);
  }
  // The sink scrubs every remembered secret, host or identity out of every
  // text of a record, member names and the correlation id included (a
  // one-letter secret found in a payload's query too); such a record is not
  // read further.
  if (scrubbed_record(record.tree.get())) return;
  const std::string& correlation = record.correlation;
  FUZZ_CHECK(correlation.starts_with("wire-"));
  const std::string id = correlation.substr(correlation.find('-', 5) + 1);
  FUZZ_CHECK(!id.empty() && id.size() <= 64);
  const cJSON* kind = cJSON_GetObjectItemCaseSensitive(record.metadata, "snapshot_kind");
  FUZZ_CHECK((kind != nullptr) == (transport == "mqtt" && direction == "receive"));
  const cJSON* dynamic = cJSON_GetObjectItemCaseSensitive(record.metadata, "dynamic");
  if (dynamic != nullptr) {
    FUZZ_CHECK(direction == "send" && id != "async");
    // The id stands in the payload where the record says it does.
    FUZZ_CHECK(value_at(payload, string_member(cJSON_GetArrayItem(dynamic, 0), "request")) == id);
  }
}

// An image body with media on: chunks of at most 32768 bytes that add up to it.
void check_chunks(const std::vector<Record>& records, std::size_t bytes) {
  FUZZ_CHECK(records.size() == (bytes == 0 ? 1 : (bytes + chunk_bytes - 1) / chunk_bytes));
  double offset = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const cJSON* binary = cJSON_GetObjectItemCaseSensitive(records[i].tree.get(), "binary");
    FUZZ_CHECK(cJSON_IsObject(binary));
    FUZZ_CHECK(records[i].correlation == records.front().correlation);
    FUZZ_CHECK(cJSON_GetObjectItemCaseSensitive(binary, "offset")->valuedouble == offset);
    FUZZ_CHECK(cJSON_GetObjectItemCaseSensitive(binary, "total")->valuedouble == static_cast<double>(bytes));
    FUZZ_CHECK(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(binary, "final")) == (i + 1 == records.size()));
    offset += static_cast<double>(std::min(chunk_bytes, bytes - static_cast<std::size_t>(offset)));
  }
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
          check_message(records, sink.status().dropped - dropped_before, transport, direction, body, line,
                        family.trace);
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
            check_chunks(records, reply.size());
          }
          break;
        }
        case 'B':
          trace.media("http", "thumbnail", body, "{}", true);
          if (const std::vector<Record> records = take_records(sink, token, secret, protocol_name);
              media && sink.status().dropped == dropped_before) {
            check_chunks(records, body.size());
          } else {
            FUZZ_CHECK(media || records.empty());
          }
          break;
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
