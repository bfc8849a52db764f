#include "platform/discovery/discovery_recognisers.h"

#include <cjson/cJSON.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "core/model/printer_protocol.h"
#include "platform/json/bounded_json.h"
#include "platform/printers/elegoo_cc2/elegoo_cc2_discovery.h"
#include "platform/json/json_read.h"
#include "platform/printers/prusalink/prusalink_parsers.h"
#include "platform/printers/sdcp/sdcp_identity.h"
#include "platform/printers/tinymaker/tinymaker_status.h"

namespace tessaline::platform {
namespace {

using tessaline::core::PrinterProtocol;

constexpr std::size_t http_body_limit = 16384;

// A string member of at most max_bytes (counted to its first NUL) and, unless
// empty_ok, not empty. No character rule: the caller only tests presence.
bool string_field(const cJSON* object, std::string_view key, std::size_t max_bytes, bool empty_ok) {
  const cJSON* value = member(object, key);
  if (!cJSON_IsString(value) || value->valuestring == nullptr) return false;
  const std::size_t length = std::strlen(value->valuestring);
  return length <= max_bytes && (empty_ok || length > 0);
}

PrinterDiscoveryIdentity supported(PrinterProtocol protocol, std::string model) {
  PrinterDiscoveryIdentity identity;
  identity.protocol = protocol;
  identity.model = std::move(model);
  identity.supported = true;
  return identity;
}

std::optional<PrinterDiscoveryIdentity> cc2_identity(std::string_view body) {
  std::optional<ElegooCc2Discovery> reply = parse_elegoo_cc2_discovery(body);
  if (!reply) return std::nullopt;
  PrinterDiscoveryIdentity identity =
      supported(PrinterProtocol::elegoo_cc2, std::move(reply->identity.model));
  identity.serial = std::move(reply->identity.serial);
  identity.brand = std::move(reply->identity.brand);
  return identity;
}

std::optional<PrinterDiscoveryIdentity> sdcp_identity(std::string_view body) {
  const bounded_json::Tree root = bounded_json::parse(body, http_body_limit);
  if (!root) return std::nullopt;
  ElegooIdentity decoded;
  if (!sdcp_decode_identity(member(root.get(), "Data"), decoded, {})) return std::nullopt;
  if (!elegoo_sdcp_valid_mainboard_id(text(member(root.get(), "Id"), 32))) return std::nullopt;
  PrinterDiscoveryIdentity identity =
      supported(PrinterProtocol::uniformation_sdcp, std::move(decoded.model));
  identity.serial = std::move(decoded.serial);
  identity.firmware_version = std::move(decoded.firmware_version);
  identity.brand = std::move(decoded.brand);
  return identity;
}

}  // namespace

bool discovery_moonraker_signature(std::string_view body) {
  // Only two members are read, so the syntax bounds suffice; a long component
  // list must not push a Moonraker server past the tree budget.
  const bounded_json::Tree root =
      bounded_json::parse_syntax(body, http_body_limit, bounded_json::max_depth);
  if (!root) return false;
  const cJSON* result = member(root.get(), "result");
  if (!cJSON_IsObject(result)) return false;
  if (string_field(result, "moonraker_version", 128, false)) return true;
  return cJSON_IsBool(member(result, "klippy_connected"));
}

std::optional<PrinterDiscoveryIdentity> discovery_http_identity(std::string_view body) {
  const bounded_json::Tree root = bounded_json::parse(body, http_body_limit);
  if (!root) return std::nullopt;
  const std::string name = text(member(root.get(), "text"), 128);
  const std::string api = text(member(root.get(), "api"), 128);
  const std::string server = text(member(root.get(), "server"), 128);
  if (api.empty() || server.empty()) return std::nullopt;

  if (name == "Prusa SLA (TinyMaker)" && api == "0.1") {
    return supported(PrinterProtocol::tinymaker, "TinyMaker");
  }
  if (api == "0.1" && server.size() <= 64 && name.size() > 10 && name.starts_with("OctoPrint ")) {
    return supported(PrinterProtocol::octoprint, "OctoPrint");
  }
  if (prusalink_version_text(name)) {
    std::string model;
    if (text(member(root.get(), "printer"), 128) == "1.4.0") {
      model = "MK4";
    } else if (name == "PrusaLink MINI") {
      model = "MINI";
    }
    return supported(PrinterProtocol::prusalink, std::move(model));
  }
  return std::nullopt;
}

bool discovery_tinymaker_status(std::string_view body) {
  const bounded_json::Tree root = bounded_json::parse(body, http_body_limit);
  return root && tinymaker_status_valid(root.get());
}

std::optional<PrinterDiscoveryIdentity> discovery_elegoo_identity(std::string_view body,
                                                                  bool cc2_reply) {
  return cc2_reply ? cc2_identity(body) : sdcp_identity(body);
}

}  // namespace tessaline::platform
