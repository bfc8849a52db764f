/*
 * Reads a printer's identity out of parsed attributes and tells filament printers by their
 * temperatures. Discovery replies go through the message gate first and then share the attribute
 * decoder with callers that already hold an object. Results are built in locals and handed over
 * only once the required checks have passed.
 */
#include "platform/printers/sdcp/sdcp_identity.h"

#include <cmath>
#include <optional>
#include <utility>

#include "core/text/ascii_text.h"
#include "core/text/hex_text.h"
#include "platform/json/json_read.h"
#include "platform/printers/sdcp/sdcp_message.h"

namespace tessaline::platform {

std::string sdcp_text(const cJSON* object, std::string_view name, std::size_t max_bytes) {
  return text(member(object, name), max_bytes);
}

bool elegoo_sdcp_valid_mainboard_id(std::string_view text) {
  if (text.size() != 16 && text.size() != 32) return false;
  for (const char c : text) {
    if (!core::hex_digit(c)) return false;
  }
  return true;
}

bool uniformation_valid_task_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // These are the dash positions of the 8-4-4-4-12 grouping.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !core::hex_digit(text[i])) return false;
  }
  return true;
}

bool sdcp_decode_identity(const cJSON* attributes, ElegooIdentity& identity,
                          std::string_view fallback) {
  std::string model = sdcp_text(attributes, "MachineName", 80);
  // The fallback serves only when the member is absent. One that is present but unreadable yields
  // an empty text and fails the id check below, so a bad id is never covered up by the fallback.
  std::string id = member(attributes, "MainboardID") != nullptr
                       ? sdcp_text(attributes, "MainboardID", 32)
                       : std::string(fallback);
  if (model.empty() || !elegoo_sdcp_valid_mainboard_id(id)) return false;
  // A missing version is accepted, while a present one that is not readable text compares as empty
  // and is refused.
  if (member(attributes, "ProtocolVersion") != nullptr &&
      sdcp_text(attributes, "ProtocolVersion", 24) != "V3.0.0") {
    return false;
  }
  // Both cases of hex digits are valid, so lowering gives one spelling per board and lets serials
  // be compared as plain strings.
  id = core::ascii_lowered(id);
  identity.brand = sdcp_text(attributes, "BrandName", 80);
  identity.model = std::move(model);
  identity.serial = std::move(id);
  identity.firmware_version = sdcp_text(attributes, "FirmwareVersion", 80);
  return true;
}

bool elegoo_sdcp_decode_discovery(std::string_view text, ElegooIdentity& identity, std::string* id_out) {
  const core::JsonTree root = sdcp::decode(text);
  if (!root) return false;
  ElegooIdentity decoded;
  // No fallback: the reply must name its own mainboard.
  if (!sdcp_decode_identity(member(root.get(), "Data"), decoded, {})) return false;
  std::optional<std::string> id = present_text(member(root.get(), "Id"), 32);
  if (!id || !elegoo_sdcp_valid_mainboard_id(*id)) return false;
  // The move waits until the message id has passed too, since a good identity with a bad id must
  // leave the caller's outputs alone.
  identity = std::move(decoded);
  if (id_out != nullptr) *id_out = std::move(*id);
  return true;
}

bool sdcp_fdm_status(const cJSON* status) {
  for (const char* name : {"TempOfNozzle", "TempTargetNozzle", "TempOfHotbed", "TempTargetHotbed"}) {
    const cJSON* value = member(status, name);
    if (cJSON_IsNumber(value) && std::isfinite(value->valuedouble)) return true;
    // The size test comes first because it guarantees that both the child and its successor exist
    // before they are read.
    if (cJSON_IsArray(value) && cJSON_GetArraySize(value) == 2 &&
        cJSON_IsNumber(value->child) && cJSON_IsNumber(value->child->next)) {
      return true;
    }
  }
  return false;
}

}  // namespace tessaline::platform
