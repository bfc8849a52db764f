/*
 * Checks and extracts the text fields of an Anycubic printer's JSON documents. Each check answers
 * yes or no for the whole text and repairs nothing; the string readers answer with empty text.
 */
#include "platform/printers/anycubic/anycubic_info_fields.h"

#include <cstddef>

#include "core/text/hex_text.h"
#include "platform/json/bounded_json.h"
#include "platform/json/json_read.h"

namespace tessaline::platform::anycubic {
namespace {

constexpr std::string_view usn_prefix = "uuid:fdm:";
// 9 characters of prefix and 17 of address: six digit pairs and five dashes.
constexpr std::size_t usn_length = 26;
constexpr std::size_t max_model_name = 96;

}  // namespace

std::string_view string_value(const cJSON* node) {
  // The view points into the cJSON tree and is valid only as long as that tree lives.
  return cJSON_IsString(node) && node->valuestring != nullptr ? std::string_view(node->valuestring)
                                                              : std::string_view();
}

std::string_view string_member(const cJSON* object, std::string_view name) {
  return string_value(member(object, name));
}

bool valid_usn(std::string_view usn) {
  if (usn.size() != usn_length || usn.substr(0, usn_prefix.size()) != usn_prefix) return false;
  const std::string_view address = usn.substr(usn_prefix.size());
  for (std::size_t i = 0; i < address.size(); ++i) {
    // Pairs at 0, 3, 6, ...; a "-" between them.
    const bool separator = i % 3 == 2;
    // With the length fixed above, dashes fall at 2, 5, 8, 11 and 14, so the text cannot end in
    // one.
    if (separator ? address[i] != '-' : !core::hex_digit(address[i])) return false;
  }
  return true;
}

bool valid_token(std::string_view token) { return token.size() == 32 && bounded_json::ascii_id(token, 32); }

bool valid_model_name(std::string_view name) {
  return !name.empty() && name.size() <= max_model_name && valid_text(name) &&
         name.find_first_not_of(' ') != std::string_view::npos;
}

std::string control_url(std::string_view host) { return "http://" + std::string(host) + ":18910/ctrl"; }

}  // namespace tessaline::platform::anycubic
