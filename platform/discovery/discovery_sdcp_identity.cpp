/*
 * Learns from one host's SDCP messages, fed in one by one, which printer it is. Each message is
 * unwrapped, parsed and checked for a single consistent mainboard id before its content counts. An
 * Attributes block then fills the identity, and a Status block is weighed only against the serial
 * that block left behind, so a status that arrives first teaches nothing. The identity, the echoed
 * id and the two flags persist between calls, and a failure blocks every later message.
 */
#include "platform/discovery/discovery_sdcp_identity.h"

#include <array>
#include <optional>
#include <utility>

#include "core/text/ascii_text.h"
#include "platform/json/bounded_json.h"
#include "platform/json/json_read.h"
#include "platform/printers/sdcp/sdcp_identity.h"
#include "platform/printers/sdcp/sdcp_message.h"
#include "platform/printers/sdcp/sdcp_requests.h"

namespace tessaline::platform {
namespace {

using core::PrinterProtocol;

// The largest signed 32-bit value; each CurrentStatus code must be a whole number no greater than
// this.
constexpr std::uint32_t max_code = 2147483647;
// Printers also push notices and errors, with neither Attributes nor Status;
// they name the printer like replies do and teach nothing.
constexpr std::array<std::string_view, 3> other_topics{"sdcp/response/", "sdcp/notice/", "sdcp/error/"};

// The prefix keeps its trailing slash. Attributes are tested first, so a message with both blocks
// must come under "sdcp/attributes/"; the other topics fit only when neither block is present.
bool topic_prefix_fits(std::string_view prefix, bool attributes, bool status) {
  if (attributes) return prefix == "sdcp/attributes/";
  if (status) return prefix == "sdcp/status/";
  for (const std::string_view other : other_topics) {
    if (prefix == other) return true;
  }
  return false;
}

}  // namespace

DiscoverySdcpIdentity::DiscoverySdcpIdentity() {
  identity.protocol = PrinterProtocol::moonraker;  // the record's zero; set once the printer is named
  identity.supported = true;
}

// Also clears complete, so a host that had already been proved loses that standing when a later
// message breaks a rule. The identity and sdcp_id keep what they held, so callers must look at
// failed first.
DiscoverySdcpIdentity::Result DiscoverySdcpIdentity::fail() {
  failed = true;
  complete = false;
  return Result::rejected;
}

DiscoverySdcpIdentity::Result DiscoverySdcpIdentity::ingest(std::string_view message) {
  if (failed) return Result::rejected;
  // The keepalive answer is not JSON and would be rejected by the parsing below. The failed check
  // comes before it, so even a pong cannot revive a rejected host.
  if (message == "pong") return Result::nothing;
  // A length prefix goes by the rule of every SDCP gate.
  const std::optional<std::string_view> json = sdcp::message_json(message);
  if (!json) return fail();
  const bounded_json::Tree root = bounded_json::parse(*json, sdcp::max_message_bytes);
  if (!root) return fail();

  // Either block may sit at the root or inside Data. Data itself may be missing, so these lookups
  // rely on member accepting a null holder.
  const cJSON* data = member(root.get(), "Data");
  const cJSON* root_attributes = member(root.get(), "Attributes");
  const cJSON* root_status = member(root.get(), "Status");
  const cJSON* data_attributes = member(data, "Attributes");
  const cJSON* data_status = member(data, "Status");
  // The same block in both places is ambiguous, so the message is refused rather than one copy
  // preferred.
  if ((root_attributes != nullptr && data_attributes != nullptr) ||
      (root_status != nullptr && data_status != nullptr)) {
    return fail();
  }
  const cJSON* attributes = root_attributes != nullptr ? root_attributes : data_attributes;
  const cJSON* status = root_status != nullptr ? root_status : data_status;

  std::string mainboard;
  // Each MainboardID present must agree, after lowercasing, with the others in this message and
  // with the serial learned earlier. A message without one passes here and leaves mainboard empty.
  for (const cJSON* holder : {static_cast<const cJSON*>(root.get()), data, attributes, status}) {
    const cJSON* item = member(holder, "MainboardID");
    if (item == nullptr) continue;
    const std::string id = core::ascii_lowered(text(item, 32));
    if (!elegoo_sdcp_valid_mainboard_id(id) || (!mainboard.empty() && id != mainboard) ||
        (!identity.serial.empty() && id != identity.serial)) {
      return fail();
    }
    mainboard = id;
  }

  // Some printers leave the root "Id" out of their status messages: only a
  // present Id must have the id form.
  if (const cJSON* item = member(root.get(), "Id"); item != nullptr) {
    std::string id = text(item, 32);
    if (!elegoo_sdcp_valid_mainboard_id(id)) return fail();
    sdcp_id = std::move(id);
  }

  for (const cJSON* holder : {static_cast<const cJSON*>(root.get()), data}) {
    const cJSON* item = member(holder, "Topic");
    if (item == nullptr) continue;
    const std::string topic = text(item, 96);
    // Splits at the last slash: "sdcp/status/abc" gives the prefix "sdcp/status/" and the suffix
    // "abc", which must be a valid id and match the mainboard.
    const std::size_t slash = topic.rfind('/');
    if (slash == std::string::npos) return fail();
    const std::string suffix = core::ascii_lowered(std::string_view(topic).substr(slash + 1));
    if (!elegoo_sdcp_valid_mainboard_id(suffix) || (!mainboard.empty() && suffix != mainboard) ||
        (!identity.serial.empty() && suffix != identity.serial) ||
        !topic_prefix_fits(std::string_view(topic).substr(0, slash + 1), attributes != nullptr, status != nullptr)) {
      return fail();
    }
  }

  if (attributes != nullptr) {
    ElegooIdentity decoded;
    // The mainboard id gathered above must exist and equal the decoded serial, so Attributes that
    // carry no id cannot name a printer.
    if (!sdcp_decode_identity(attributes, decoded, mainboard) || mainboard.empty() || decoded.serial != mainboard) {
      return fail();
    }
    PrinterDiscoveryIdentity named;
    named.protocol = PrinterProtocol::uniformation_sdcp;
    named.model = std::move(decoded.model);
    named.serial = mainboard;
    named.brand = std::move(decoded.brand);
    named.firmware_version = std::move(decoded.firmware_version);
    named.supported = true;
    // Replaced as a whole, and only after decoding succeeded, so no half-filled identity shows.
    // The protocol starts as uniformation_sdcp until a status says otherwise.
    identity = std::move(named);
    if (status == nullptr) return Result::identified;
  }
  if (status == nullptr) return Result::nothing;

  const cJSON* current = member(status, "CurrentStatus");
  // A status before any Attributes, one without a mainboard id or one without CurrentStatus is
  // ignored, not rejected.
  if (identity.serial.empty() || mainboard != identity.serial || current == nullptr) return Result::nothing;
  // Anything but an array counts as 0 elements and fails the 1 to 8 range.
  const int count = cJSON_IsArray(current) ? cJSON_GetArraySize(current) : 0;
  if (count < 1 || count > 8) return fail();
  for (const cJSON* element = current->child; element != nullptr; element = element->next) {
    if (!whole_number_up_to(element, max_code)) return fail();
  }
  // Only a filament status changes the protocol; otherwise the one set from Attributes stays.
  if (sdcp_fdm_status(status)) identity.protocol = PrinterProtocol::elegoo_sdcp;
  complete = true;
  return Result::complete;
}

// Checks nothing itself: the request builder decides which input is refused, and its result is
// passed on unchanged.
std::optional<std::string> discovery_sdcp_request(std::uint32_t command, std::string_view mainboard_id,
                                                  std::string_view id, std::uint64_t request_id,
                                                  std::uint64_t timestamp) {
  // The probe asks in the Uniformation envelope, which both families answer.
  return uniformation_sdcp_read_request(command, mainboard_id, id, request_id, timestamp, {});
}

}  // namespace tessaline::platform
