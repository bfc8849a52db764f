/*
 * Supplies the building blocks of the JSON documents: fixed ids for enum values and functions that
 * append one encoded value to a string. Ids come from tables through lookup(), which answers
 * unknown for a value past the end. The append functions add to what the string already holds and
 * write no commas between values, except append_connection(), which builds a whole object from the
 * others.
 */
#include "core/documents/unified_json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace tessaline::core {
namespace {

constexpr const char* unknown = "unknown";

// The table position is the enum value, so reordering an enum without its table would change the
// published ids.
template <std::size_t N>
const char* lookup(const std::array<const char*, N>& table, std::uint8_t value) {
  return value < N ? table[value] : unknown;
}

// Each table must be filled to its stated size. A missing text would be a null pointer, which
// lookup() would return and std::string cannot append.
constexpr std::array<const char*, 5> connection_ids{"stopped", "waiting_for_network", "connecting", "online",
                                                    "offline"};
constexpr std::array<const char*, 8> phase_ids{unknown,     "idle",   "preparing", "printing",
                                               "paused",    "completed", "failed", "cancelled"};
constexpr std::array<const char*, 5> condition_ids{"normal", "ready", "busy", "attention", "error"};
constexpr std::array<const char*, 18> activity_ids{
    unknown,           "standby",         "preparing",          "nozzle_heating",   "bed_heating",
    "homing",          "bed_leveling",    "nozzle_cleaning",    "calibrating",      "filament_changing",
    "filament_unloading", "filament_loading", "filament_purging", "printing",      "paused",
    "completed",       "failed",          "cancelled"};
constexpr std::array<const char*, 9> event_type_ids{"started",   "paused",    "resumed",
                                                    "completed", "failed",    "cancelled",
                                                    "milestone", "attention", "attention_cleared"};

template <typename Number>
void append_number(std::string& out, Number value) {
  // The largest 64-bit value has 20 digits, so 24 characters always suffice and the error code
  // needs no check. std::to_chars writes no terminating zero; the length comes from result.ptr.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

const char* connection_state_api_id(ConnectionState state) {
  return lookup(connection_ids, static_cast<std::uint8_t>(state));
}
const char* job_phase_api_id(JobPhase phase) { return lookup(phase_ids, static_cast<std::uint8_t>(phase)); }
const char* printer_condition_api_id(PrinterCondition condition) {
  return lookup(condition_ids, static_cast<std::uint8_t>(condition));
}
const char* printer_activity_api_id(PrinterActivity activity) {
  return lookup(activity_ids, static_cast<std::uint8_t>(activity));
}
// A type outside the table is outside the data model; it still must not
// index past the table.
const char* print_event_type_api_id(PrintEventType type) {
  return lookup(event_type_ids, static_cast<std::uint8_t>(type));
}
const char* reachability_api_id(std::uint8_t reachability) {
  return reachability == 1 ? "online" : reachability == 2 ? "offline" : unknown;
}
// Every value other than 1 counts as summary, so an unexpected level never claims full detail.
const char* detail_level_api_id(std::uint8_t detail_level) { return detail_level == 1 ? "full" : "summary"; }

// Bytes from 0x20 up, including those of UTF-8 sequences, are copied unchanged apart from the
// quote and backslash. The text must already be valid UTF-8 for the output to be valid JSON.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      default: {
        // Where plain char is signed, UTF-8 bytes are negative and would pass the test below as
        // control characters; the cast prevents that.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
          out.append("\\u00");
          // The high half gives the first digit and the low half the second: byte 0x1F ends as 1f
          // after the two zeros.
          out.push_back(hex[byte >> 4]);
          out.push_back(hex[byte & 0x0F]);
        } else {
          out.push_back(c);
        }
      }
    }
  }
  out.push_back('"');
}

void append_nullable_float(std::string& out, bool known, float value) {
  // JSON has no form for NaN or infinity, so they become null even when the value is marked as
  // known.
  if (!known || !std::isfinite(value)) {
    out.append("null");
    return;
  }
  // The largest float has 39 integer digits; the buffer holds every finite
  // value whole, so no digits are lost before zeros are stripped.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::fixed, 2);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  // Zeros are stripped only behind a decimal point, or 100 would shrink to 1. So 215.5 goes from
  // 215.50 to 215.5, and 60 goes from 60.00 through 60. to 60.
  if (text.find('.') != std::string_view::npos) {
    while (text.size() > 1 && text.back() == '0') text.remove_suffix(1);
    if (text.back() == '.') text.remove_suffix(1);
  }
  out.append(text);
}

void append_text_or_null(std::string& out, std::string_view text) {
  if (text.empty()) {
    out.append("null");
  } else {
    append_json_string(out, text);
  }
}

void append_unsigned(std::string& out, std::uint64_t value) { append_number(out, value); }

void append_unsigned_or_null(std::string& out, bool known, std::uint64_t value) {
  if (known) {
    append_unsigned(out, value);
  } else {
    out.append("null");
  }
}

void append_bool(std::string& out, bool value) { out.append(value ? "true" : "false"); }

void append_hex16(std::string& out, std::uint64_t value) {
  static constexpr char hex[] = "0123456789abcdef";
  // Starts at the top four bits and always writes 16 digits, so leading zeros stay: 255 becomes
  // fourteen zeros and ff.
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(hex[(value >> shift) & 0x0F]);
}

void append_connection(std::string& out, const UnifiedPrinterView& view) {
  out.append("{\"state\":\"");
  // The ids go in without escaping, since the tables hold only lowercase letters and underscores.
  // An id with a quote or backslash would break the document.
  out.append(connection_state_api_id(view.connection));
  out.append("\",\"reachability\":\"");
  out.append(reachability_api_id(view.reachability));
  out.append("\",\"detail_level\":\"");
  out.append(detail_level_api_id(view.detail_level));
  out.append("\",\"stale\":");
  append_bool(out, view.stale);
  out.append(",\"updated_at_ms\":");
  append_unsigned(out, view.updated_at_ms);
  out.push_back('}');
}

}  // namespace tessaline::core
