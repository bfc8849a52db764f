#include "platform/printers/sdcp/sdcp_identity.h"

#include <cmath>
#include <utility>

#include "platform/json/json_read.h"

namespace tessaline::platform {
namespace {

std::string member_text(const cJSON* object, std::string_view name, std::size_t max_bytes) {
  return text(member(object, name), max_bytes);
}

bool hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool elegoo_sdcp_valid_mainboard_id(std::string_view text) {
  if (text.size() != 16 && text.size() != 32) return false;
  for (const char c : text) {
    if (!hex_digit(c)) return false;
  }
  return true;
}

bool sdcp_decode_identity(const cJSON* attributes, ElegooIdentity& identity,
                          std::string_view fallback) {
  std::string model = member_text(attributes, "MachineName", 80);
  std::string id = member(attributes, "MainboardID") != nullptr
                       ? member_text(attributes, "MainboardID", 32)
                       : std::string(fallback);
  if (model.empty() || !elegoo_sdcp_valid_mainboard_id(id)) return false;
  if (member(attributes, "ProtocolVersion") != nullptr &&
      member_text(attributes, "ProtocolVersion", 24) != "V3.0.0") {
    return false;
  }
  for (char& c : id) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  identity.brand = member_text(attributes, "BrandName", 80);
  identity.model = std::move(model);
  identity.serial = std::move(id);
  identity.firmware_version = member_text(attributes, "FirmwareVersion", 80);
  return true;
}

bool sdcp_fdm_status(const cJSON* status) {
  for (const char* name : {"TempOfNozzle", "TempTargetNozzle", "TempOfHotbed", "TempTargetHotbed"}) {
    const cJSON* value = member(status, name);
    if (cJSON_IsNumber(value) && std::isfinite(value->valuedouble)) return true;
    if (cJSON_IsArray(value) && cJSON_GetArraySize(value) == 2 &&
        cJSON_IsNumber(value->child) && cJSON_IsNumber(value->child->next)) {
      return true;
    }
  }
  return false;
}

}  // namespace tessaline::platform
