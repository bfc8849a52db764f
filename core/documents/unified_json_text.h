#pragma once
// The text writers every unified document is built from: each appends one
// compact JSON fragment to the caller's string, with no JSON tree in between.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/model/printer_enums.h"
#include "core/documents/unified_printer_view.h"

namespace tessaline::core {

// API identifiers; "unknown" for values outside their tables.
const char* connection_state_api_id(ConnectionState state);
const char* job_phase_api_id(JobPhase phase);
const char* printer_condition_api_id(PrinterCondition condition);
const char* printer_activity_api_id(PrinterActivity activity);
const char* print_event_type_api_id(PrintEventType type);
const char* reachability_api_id(std::uint8_t reachability);  // 1 online, 2 offline
const char* detail_level_api_id(std::uint8_t detail_level);  // 1 full, else summary

// A JSON string literal; control bytes escaped, every other byte as it is.
void append_json_string(std::string& out, std::string_view text);
// null when not known or not finite, else at most two decimals, trailing
// zeros and a trailing point removed.
void append_nullable_float(std::string& out, bool known, float value);
// null for an empty text, else the text as a JSON string.
void append_text_or_null(std::string& out, std::string_view text);
void append_unsigned(std::string& out, std::uint64_t value);
void append_unsigned_or_null(std::string& out, bool known, std::uint64_t value);
void append_bool(std::string& out, bool value);
// 16 lower-case hexadecimal digits with leading zeros, without quotes.
void append_hex16(std::string& out, std::uint64_t value);
// {"state","reachability","detail_level","stale","updated_at_ms"} of a view.
void append_connection(std::string& out, const UnifiedPrinterView& view);

}  // namespace tessaline::core
