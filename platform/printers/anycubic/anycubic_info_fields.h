#pragma once
// The rules for the fields of an Anycubic printer's documents that discovery,
// the signed bootstrap and the report reducer share. Pure.
#include <cjson/cJSON.h>

#include <string>
#include <string_view>

namespace tessaline::platform::anycubic {

// The node's string (from a tree the bounded front end checked), or the empty
// text when the node is missing or not a string.
std::string_view string_value(const cJSON* node);

// The string member `name` of an object, by the same rule.
std::string_view string_member(const cJSON* object, std::string_view name);

// What a printer whose model name cannot be shown is called.
inline constexpr std::string_view default_model_name = "Anycubic";

// Exactly "uuid:fdm:" and six pairs of hexadecimal digits (either case)
// joined by "-": the form of a hardware address.
bool valid_usn(std::string_view usn);

// Exactly 32 ASCII letters, digits, "_" or "-".
bool valid_token(std::string_view token);

// 1 to 96 bytes of well-formed UTF-8 without control bytes or DEL, and not
// blanks alone.
bool valid_model_name(std::string_view name);

// The control endpoint a printer at `host` must name as its own:
// "http://" + host + ":18910/ctrl".
std::string control_url(std::string_view host);

}  // namespace tessaline::platform::anycubic
