#pragma once
// The engine's lines on standard error: keyword lines (keyword, one space,
// one compact JSON object) and the plain sentences between them. Every line
// goes out whole through write_stderr_line.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/diagnostics/diagnostic_coordinator.h"
#include "core/model/printer_protocol.h"
#include "desktop/net/endpoint.h"

namespace desktop {

// The protocol's name on the engine's lines (the driver table's line name);
// "unsupported" for a protocol the lines have no name for. Static storage.
const char* protocol_name(tessaline::core::PrinterProtocol protocol);

// Writes keyword, a space and the object printed compactly. A null object, or
// one that cannot be printed, writes nothing. The caller keeps the object.
void json_status(std::string_view keyword, const cJSON* object);

// A FOUND line (discovery) or an AUTH line (credential prompts). AUTH lines
// carry only the id, protocol and endpoint; the other members are written
// for the keyword "FOUND" alone. `source` may be null.
void status_line(std::string_view keyword, std::uint32_t printer_id,
                 tessaline::core::PrinterProtocol protocol, const Endpoint& endpoint,
                 const std::string& model, const std::string& brand, const char* source,
                 std::string_view control_mode);

// The RESULT line of one printer with its twelve coverage entries.
void report_result(const tessaline::core::DiagnosticPrinterResult& result);

// A GAP line; nothing for a count of 0 or a null reason. The reason is
// written as given, so it must be one of the engine's fixed reason words.
void report_gap(const char* reason, std::uint64_t count);

// A PROGRESS line with the discovery percent.
void report_progress(std::uint64_t percent);

// The plain sentences.
void print_scan_started();
void print_observing(tessaline::core::PrinterProtocol protocol, std::uint32_t printer_id);
void print_scan_summary(std::size_t verified, std::size_t observed);
void print_target_refused();
void print_engine_failed();

}  // namespace desktop
