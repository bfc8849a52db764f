/*
 * Turns one discovery reply into an identity and two status flags, or into nothing when a required
 * part is missing or unreadable. The text must pass the size-bounded parser and carry id 0 before
 * a member of the result is looked at, and each text is copied out under its own length cap.
 * Model, serial and both flags are required, while brand and firmware version may stay empty.
 */
#include "platform/printers/elegoo_cc2/elegoo_cc2_discovery.h"

#include <cstdint>
#include <utility>

#include "platform/json/bounded_json.h"
#include "platform/json/json_read.h"
#include "platform/printers/elegoo_cc2/elegoo_cc2_messages.h"

namespace tessaline::platform {
namespace {

// Some models leave "brand_name" empty; they are Elegoo's own.
std::string elegoo_cc2_brand(std::string brand, std::string_view model) {
  // An empty brand with model "ELEGOO X" gives "ELEGOO"; an unlisted model leaves the brand empty.
  if (brand.empty() && (model == "Centauri Carbon 2" || model == "Centauri Carbon 2 Combo" ||
                        model.starts_with("ELEGOO "))) {
    return "ELEGOO";
  }
  return brand;
}

}  // namespace

bool elegoo_cc2_serial_valid(std::string_view text) { return bounded_json::ascii_id(text, 32); }

std::optional<ElegooCc2Discovery> parse_elegoo_cc2_discovery(std::string_view reply) {
  const bounded_json::Tree root = bounded_json::parse(reply, elegoo_cc2_discovery_limit);
  if (!root) return std::nullopt;
  std::uint32_t id = 1;
  if (!whole_number(member(root.get(), "id"), id) || id != 0) return std::nullopt;

  const cJSON* result = member(root.get(), "result");
  ElegooCc2Discovery out;
  out.identity.model = text(member(result, "machine_model"), 80);
  // The model has to be read first, because the brand falls back on it.
  out.identity.brand = elegoo_cc2_brand(text(member(result, "brand_name"), 80), out.identity.model);
  out.identity.serial = text(member(result, "sn"), 32);
  if (out.identity.model.empty() || !elegoo_cc2_serial_valid(out.identity.serial)) return std::nullopt;
  if (!boolean_or_bit(member(result, "lan_status"), out.lan_status) ||
      !boolean_or_bit(member(result, "token_status"), out.token_status)) {
    return std::nullopt;
  }
  out.identity.firmware_version = text(member(member(result, "software_version"), "ota_version"), 48);
  return out;
}

}  // namespace tessaline::platform
