/*
 * Polls a Moonraker printer with a series of GETs and keeps what later polls need: the object
 * inventory, the current file's name and that file's metadata. The first poll probes for a refused
 * key, lists the objects and reads the identity; later ones go to the status query, listing
 * objects again while the inventory has no tool objects. The status body is parsed against the
 * stored inventory and metadata. A refused probe or an unusable status fails the poll; the other
 * requests may fail and merely leave their data unset.
 */
#include "desktop/printers/moonraker/moonraker_session.h"

#include <string_view>
#include <utility>

#include "core/text/secure_wipe.h"
#include "core/json/trace_json.h"
#include "core/text/utf8_text.h"
#include "desktop/clock/engine_clock.h"
#include "platform/trace/diagnostic_transport_trace.h"
#include "platform/json/json_read.h"
#include "platform/printers/moonraker/moonraker_identity.h"
#include "platform/printers/moonraker/moonraker_parser_trace.h"
#include "platform/printers/moonraker/moonraker_status_parser.h"

namespace desktop {
namespace {

using tessaline::core::PrinterProfile;
using tessaline::platform::member;
using tessaline::platform::MoonrakerStatusParseResult;
using tessaline::platform::PrusaLinkError;
using tessaline::platform::PrusaLinkHttpRequest;
using tessaline::platform::PrusaLinkHttpResponse;
using tessaline::platform::PrusaLinkHttpTransport;
using tessaline::platform::PrusaLinkPollResult;

constexpr std::uint64_t body_cap = 65536;
// printer.cfg is read once, from its start, under a deadline of its own.
constexpr std::uint32_t config_bytes = 65536;
constexpr std::uint64_t config_deadline_ms = 2000;
// Identity texts are cut to this many bytes before they reach the trace.
constexpr std::size_t identity_text_bytes = 80;
constexpr std::string_view moonraker_protocol = "moonraker";

// Joins endpoint and path as they stand, so a path must begin with a slash and have its query
// already encoded.
PrusaLinkHttpRequest request_for(const PrinterProfile& profile, std::string_view path,
                                 std::uint64_t deadline_ms) {
  PrusaLinkHttpRequest request;
  request.url = profile.endpoint + std::string(path);
  if (!profile.api_key.empty()) {
    request.header_name = "X-Api-Key";
    request.header_value = profile.api_key;
  }
  request.max_bytes = body_cap;
  request.deadline_ms = deadline_ms;
  return request;
}

// Sends the request and wipes its copy of the key.
PrusaLinkHttpResponse send(PrusaLinkHttpTransport& transport, PrusaLinkHttpRequest request) {
  PrusaLinkHttpResponse response = transport.get(request, {});
  // `request` is a by-value copy, so wiping it leaves the profile's key intact for the next
  // request.
  tessaline::core::wipe_string(request.header_value);
  return response;
}

PrusaLinkHttpResponse get(PrusaLinkHttpTransport& transport, const PrinterProfile& profile,
                          std::string_view path, std::uint64_t deadline_ms) {
  return send(transport, request_for(profile, path, deadline_ms));
}

// Accepts 200 alone; a 206 does not count, which is why read_identity tests for it separately.
bool successful(const PrusaLinkHttpResponse& response) {
  return response.error == PrusaLinkError::None && response.http_status == 200;
}

// Goes by the HTTP status, not the transport error, so callers can tell a rejected key from other
// failures.
bool refused(const PrusaLinkHttpResponse& response) {
  return response.http_status == 401 || response.http_status == 403;
}

PrusaLinkPollResult failed(PrusaLinkError error) {
  PrusaLinkPollResult result;
  result.error = error;
  return result;
}

// The length is passed along, so the body needs no terminator; malformed JSON gives an empty tree.
tessaline::core::JsonTree parse(const std::string& body) {
  return tessaline::core::JsonTree(cJSON_ParseWithLength(body.data(), body.size()));
}

std::string first_bytes(const std::string& text, std::size_t max) {
  return std::string(tessaline::core::utf8_prefix(text, max));
}

// The brand and model printer.cfg gives go into the trace as an internal
// message; nothing else is done with them here.
void record_identity(const tessaline::platform::moonraker_identity::Identity& identity) {
  // Either text is enough: a brand without a model is still recorded, with the model left empty.
  if (identity.model.empty() && identity.brand.empty()) return;
  const tessaline::core::JsonTree root(cJSON_CreateObject());
  if (!root) return;
  const std::string model = first_bytes(identity.model, identity_text_bytes);
  const std::string brand = first_bytes(identity.brand, identity_text_bytes);
  // A null return means cJSON could not add the field; the message is then dropped rather than
  // recorded incomplete.
  if (cJSON_AddStringToObject(root.get(), "model", model.c_str()) == nullptr ||
      cJSON_AddStringToObject(root.get(), "manufacturer", brand.c_str()) == nullptr ||
      cJSON_AddStringToObject(root.get(), "identity_evidence", identity.evidence.c_str()) == nullptr) {
    return;
  }
  const std::string text = tessaline::core::print_compact_json(root.get());
  if (text.empty()) return;
  tessaline::platform::DiagnosticTransportTrace trace(moonraker_protocol);
  trace.message("discovery", "internal", text, "");
}

// Returns nothing, so a missing or slow printer.cfg cannot fail the poll. `objects` is the raw
// body of the object list, not a parsed tree.
void read_identity(PrusaLinkHttpTransport& transport, const PrinterProfile& profile,
                   const std::string& objects) {
  PrusaLinkHttpRequest request =
      request_for(profile, "/server/files/config/printer.cfg", now_ms() + config_deadline_ms);
  request.range_offset = 0;
  request.range_length = config_bytes;
  const PrusaLinkHttpResponse config = send(transport, std::move(request));
  // A partial answer is what was asked for, whatever ended the transfer.
  const bool read = config.http_status == 206 || successful(config);
  // Called even when the file could not be read, because the object list is passed as evidence
  // too.
  record_identity(tessaline::platform::moonraker_identity::identify(read, config.body, objects));
}

// Drops the fraction and clamps to 32 bits: 5025.7 gives 5025, and a missing, non-numeric or
// negative value gives 0. The negated comparison also catches NaN, and the upper test must precede
// the cast, which is undefined for a double out of range.
std::uint32_t metadata_seconds(const cJSON* node) {
  if (!cJSON_IsNumber(node)) return 0;
  const double value = node->valuedouble;
  if (!(value > 0.0)) return 0;
  if (value >= 4294967295.0) return 4294967295U;
  return static_cast<std::uint32_t>(value);
}

// Same scheme for 16 bits: 250 stays 250, 70000 becomes 65535.
std::uint16_t metadata_layers(const cJSON* node) {
  if (!cJSON_IsNumber(node)) return 0;
  const double value = node->valuedouble;
  if (!(value >= 0.0)) return 0;
  if (value >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(value);
}

// Writes to the session only after a good reply, so the caller must clear both fields beforehand.
void read_metadata(MoonrakerSession& session, PrusaLinkHttpTransport& transport,
                   const PrinterProfile& profile, std::uint64_t deadline_ms) {
  const PrusaLinkHttpResponse reply = get(
      transport, profile,
      "/server/files/metadata?filename=" + tessaline::platform::moonraker_url_encode(session.file_name, true),
      deadline_ms);
  if (!successful(reply)) return;
  const tessaline::core::JsonTree root = parse(reply.body);
  if (!root) return;
  const cJSON* metadata = member(root.get(), "result");
  session.estimated_seconds = metadata_seconds(member(metadata, "estimated_time"));
  session.total_layers = metadata_layers(member(metadata, "layer_count"));
}

// Builds the context from the session's current fields on each call, so the same body parsed after
// a metadata change can give a different snapshot.
MoonrakerStatusParseResult parse_status(const MoonrakerSession& session, const std::string& body,
                                        std::uint32_t printer_id) {
  tessaline::platform::MoonrakerStatusParseContext context;
  context.tool_objects = session.inventory.tool_objects;
  context.chamber_sensor_object = session.inventory.chamber_sensor_object;
  context.chamber_light_kind = session.inventory.light.kind;
  context.chamber_light_object = session.inventory.light.object;
  context.chamber_light_config = session.inventory.light.config;
  context.estimated_seconds = session.estimated_seconds;
  context.total_layers = session.total_layers;
  tessaline::platform::DiagnosticTransportTrace trace(moonraker_protocol);
  tessaline::platform::trace_moonraker_parser_input(trace, body, context);
  return tessaline::platform::parse_moonraker_status(body.data(), body.size(), printer_id, now_ms(), context);
}

}  // namespace

PrusaLinkPollResult MoonrakerSession::poll(PrusaLinkHttpTransport& transport, const PrinterProfile& profile,
                                           std::uint64_t deadline_ms) {
  if (!initialised) {
    // Only a refusal stops here, with `initialised` still false, so the next poll starts the
    // introduction over. Other failures are left for the status query to report.
    if (refused(get(transport, profile, "/server/info", deadline_ms))) {
      return failed(PrusaLinkError::AuthRejected);
    }
    // Read by nobody here: they only put the printer's introduction into the trace.
    get(transport, profile, "/printer/info", deadline_ms);
    get(transport, profile, "/printer/gcode/help", deadline_ms);
  }

  if (!initialised || inventory.tool_objects.empty()) {
    const PrusaLinkHttpResponse list = get(transport, profile, "/printer/objects/list", deadline_ms);
    bool replaced = false;
    if (successful(list)) {
      const tessaline::core::JsonTree root = parse(list.body);
      const cJSON* objects = member(member(root.get(), "result"), "objects");
      if (cJSON_IsArray(objects)) {
        // Replaced only by a real array; after a failed or malformed reply the previous inventory
        // stays in use.
        inventory = tessaline::platform::moonraker_inventory(objects);
        replaced = true;
      }
    }
    // Needs the fresh list body and runs before the flag is set, so the identity is read at most
    // once per session.
    if (!initialised && replaced) read_identity(transport, profile, list.body);
  }
  // Set even if the list failed: the introduction is not repeated, while the empty tool list makes
  // the next poll ask for the objects again.
  initialised = true;

  const std::string query = tessaline::platform::moonraker_status_query(
      inventory.tool_objects, inventory.other_objects, inventory.chamber_sensor_object, inventory.light,
      inventory.print_task_config, inventory.machine_state_manager, inventory.bed_mesh);
  const PrusaLinkHttpResponse status = get(transport, profile, query, deadline_ms);
  // Must come before the 200 test, which would report a refused key as a transport failure.
  if (refused(status)) return failed(PrusaLinkError::AuthRejected);
  if (!successful(status)) return failed(PrusaLinkError::TransportFailed);

  MoonrakerStatusParseResult result = parse_status(*this, status.body, profile.id);
  // A status that is not ready cannot change the stored file, and an unchanged path costs no
  // metadata request.
  if (result.parsed && result.ready && result.snapshot.job.file_path != file_name) {
    file_name = result.snapshot.job.file_path;
    // Cleared before the request, so a failed read leaves 0 instead of the previous file's values:
    // going from a 3600-second file to one without metadata gives 0, not 3600.
    estimated_seconds = 0;
    total_layers = 0;
    if (!file_name.empty()) read_metadata(*this, transport, profile, deadline_ms);
    // Parsed again so that the new file's metadata reaches the snapshot.
    result = parse_status(*this, status.body, profile.id);
  }
  // Placed after the second parse so that it checks whichever result is returned.
  if (!result.parsed || !result.ready) return failed(PrusaLinkError::BadResponse);

  PrusaLinkPollResult poll_result;
  tessaline::platform::PrusaLinkSample& sample = poll_result.sample.emplace();
  // Assigns just the PrinterSnapshot base of the sample; the fields PrusaLinkSample may add keep
  // their initial values.
  static_cast<tessaline::core::PrinterSnapshot&>(sample) = std::move(result.snapshot);
  return poll_result;
}

}  // namespace desktop
