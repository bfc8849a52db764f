/*
 * Filters the command names of a G-code help reply down to those that look like lighting and
 * writes them as JSON text by hand. A reply that breaks a structural rule or a limit yields an
 * empty string, while a name that does not fit is just skipped.
 */
#include "core/documents/moonraker_lighting_inventory.h"

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstring>

#include "core/json/trace_json.h"
#include "core/text/ascii_text.h"

namespace tessaline::core {
namespace {

constexpr std::size_t max_reply_bytes = 32768;
constexpr std::size_t max_name_bytes = 64;
constexpr std::size_t max_commands = 64;

bool command_name_ok(std::string_view name) {
  if (name.empty() || name.size() > max_name_bytes) return false;
  for (const char c : name) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// SET_LED and set-led both become "setled".
bool lighting_command(std::string_view name) {
  const std::string folded = ascii_letters_and_digits_lowered(name);
  // The name setpin must match whole, so SET_PIN passes and SET_PIN_ALL does not. The other words
  // may stand anywhere in the name.
  return folded == "setpin" || folded.find("led") != std::string::npos ||
         folded.find("light") != std::string::npos || folded.find("lamp") != std::string::npos;
}

}  // namespace

std::string moonraker_lighting_inventory(std::string_view reply) {
  if (reply.size() > max_reply_bytes) return {};
  const JsonTree root = parse_bounded_json(reply, trace_json_bounds);
  if (!root || !cJSON_IsObject(root.get())) return {};
  const cJSON* result = cJSON_GetObjectItemCaseSensitive(root.get(), "result");
  if (!cJSON_IsObject(result)) return {};

  std::string out = "{\"representation\":\"lighting_command_inventory\",\"result\":{";
  std::size_t count = 0;
  for (const cJSON* entry = result->child; entry != nullptr; entry = entry->next) {
    // Comes before the name filter, so one value that is not a string refuses the whole reply,
    // even under an unrelated command.
    if (entry->string == nullptr || !cJSON_IsString(entry)) return {};
    const std::string_view name(entry->string, std::strlen(entry->string));
    if (!command_name_ok(name) || !lighting_command(name)) continue;
    // Tested before writing: 64 commands fit, and the next match refuses the reply rather than
    // cutting the list short.
    if (count == max_commands) return {};
    if (count > 0) out.push_back(',');
    // The name rules leave nothing to escape; the help text is never copied.
    out.push_back('"');
    out.append(name);
    out.append("\":null");
    ++count;
  }
  // With no matching command this still returns a document, with an empty result object, which
  // differs from the empty string of a refusal.
  out.append("}}");
  return out;
}

}  // namespace tessaline::core
