/*
 * Turns the engine's results into lines for standard error, either a keyword with a JSON object or
 * a plain sentence. The JSON lines with several members are built as a cJSON tree held by a
 * JsonTree; building stops at the first member that cannot be added, and only a finished tree
 * reaches json_status, which prints it behind its keyword. Lines made only of fixed words and
 * whole numbers are joined by hand. Both routes end in write_stderr_line, whose result is dropped,
 * so a lost line does not stop the scan.
 */
#include "desktop/lines/status_lines.h"

#include <array>
#include <memory>

#include "core/diagnostics/diagnostic_coverage.h"
#include "core/json/json_tree.h"
#include "core/text/ascii_text.h"
#include "desktop/lines/stderr_lines.h"
#include "platform/printers/families.h"

namespace desktop {
namespace {

using tessaline::core::PrinterProtocol;
using tessaline::platform::ArchiveModel;
using tessaline::platform::PrinterFamily;

// Models whose FOUND lines name them for the report archive, matched exactly,
// for the families whose archive takes only the models it knows.
constexpr std::array<std::string_view, 13> archive_models{
    "GK3 Ultra",      "GK3 Pro",         "GKtwo",
    "GK3",            "Centauri Carbon", "Centauri Carbon 2",
    "Centauri Carbon 2 Combo", "Saturn 4 Ultra", "Mars 5 Ultra",
    "Kobra S1",       "Kobra S1 Combo",  "Kobra 3",
    "Kobra 3 V2"};

using tessaline::core::JsonTree;

JsonTree new_object() { return JsonTree(cJSON_CreateObject()); }

// The add helpers report a failed allocation so that a half-built object is
// never printed.
bool add_text(cJSON* object, const char* key, const char* value) {
  // cJSON copies the value, so callers may pass the c_str() of a temporary string.
  return cJSON_AddStringToObject(object, key, value) != nullptr;
}

// cJSON keeps numbers as doubles, which hold whole numbers exactly up to 2^53, so a 32-bit printer
// id passes through unchanged.
bool add_number(cJSON* object, const char* key, double value) {
  return cJSON_AddNumberToObject(object, key, value) != nullptr;
}

bool archive_model_name(std::string_view model) {
  for (std::string_view name : archive_models) {
    if (model == name) return true;
  }
  return false;
}

// An empty result makes add_found_members leave the member out. For a listed family "GK3 Pro"
// comes back as it is, while "GK3 pro" gives an empty string because the match is exact.
std::string archive_model(const PrinterFamily& family, const std::string& model) {
  switch (family.archive_model) {
    case ArchiveModel::as_found:
      return model;
    case ArchiveModel::listed:
      return archive_model_name(model) ? model : std::string();
    case ArchiveModel::labelled:
      return family.model_label != nullptr ? family.model_label(model) : "";
    case ArchiveModel::none:
      break;
  }
  return {};
}

// The FOUND-only members, in line order.
bool add_found_members(cJSON* object, PrinterProtocol protocol, const std::string& model,
                       const std::string& brand, const char* source,
                       std::string_view control_mode) {
  const PrinterFamily& family = tessaline::platform::printer_family(protocol);
  if (source != nullptr && !add_text(object, "source", source)) return false;
  // Any other mode, the empty one included, drops the member without failing the line.
  if (family.found_control_mode && (control_mode == "cloud" || control_mode == "lan")) {
    // The view need not end in a null byte, so a literal is handed to cJSON instead of
    // control_mode.data().
    if (!add_text(object, "control_mode", control_mode == "cloud" ? "cloud" : "lan")) return false;
  }
  if (!model.empty() && !add_text(object, "model", model.c_str())) return false;

  const char* display_name = tessaline::core::printer_driver(protocol).display_name;
  const bool maker_brand = family.maker_brand;
  // A brand learned by discovery wins; without one, a maker_brand family shows its display name
  // and other families show no brand.
  const char* shown_brand = !brand.empty() ? brand.c_str() : maker_brand ? display_name : "";
  if (shown_brand[0] != '\0' && !add_text(object, "brand", shown_brand)) return false;
  // Outside maker_brand families the found brand has to equal the display name, ASCII case aside.
  // The member then carries the display name's spelling, not the one that was found.
  if ((maker_brand || (!brand.empty() && tessaline::core::ascii_equal_ignoring_case(brand, display_name))) &&
      !add_text(object, "archive_brand", display_name)) {
    return false;
  }

  const std::string archive = archive_model(family, model);
  return archive.empty() || add_text(object, "archive_model", archive.c_str());
}

bool add_coverage_entry(cJSON* coverage, std::string_view feature,
                        const tessaline::core::CoverageEntry& entry) {
  cJSON* item = cJSON_CreateObject();
  if (item == nullptr) return false;
  // Until this call succeeds the item belongs to this function and must be deleted here.
  // Afterwards the coverage object owns it, so a failed add below needs no clean-up of its own.
  if (!cJSON_AddItemToObject(coverage, std::string(feature).c_str(), item)) {
    cJSON_Delete(item);
    return false;
  }
  const std::string status(tessaline::core::coverage_status_name(entry.status));
  const std::string reason(entry.reason);
  // The token is a full 64-bit value, which a JSON number would round.
  return add_text(item, "status", status.c_str()) && add_text(item, "reason", reason.c_str()) &&
         add_text(item, "session", std::to_string(entry.evidence.token).c_str()) &&
         add_number(item, "sequence", static_cast<double>(entry.evidence.sequence));
}

}  // namespace

const char* protocol_name(PrinterProtocol protocol) {
  return tessaline::core::printer_driver(protocol).line_name;
}

void json_status(std::string_view keyword, const cJSON* object) {
  if (object == nullptr) return;
  char* printed = cJSON_PrintUnformatted(object);
  if (printed == nullptr) return;
  std::string line;
  // Keyword, space and JSON text: "GAP" with 10 printed bytes reserves 14. The newline is added by
  // write_stderr_line.
  line.reserve(keyword.size() + 1 + std::char_traits<char>::length(printed));
  line.append(keyword);
  line.push_back(' ');
  line.append(printed);
  // The text came from cJSON's allocator, so it goes back through cJSON_free; the line already
  // holds a copy.
  cJSON_free(printed);
  write_stderr_line(line);
}

// The endpoint member always shows the port, even 80, unlike Endpoint::origin. If any member
// cannot be added, no line is written at all.
void status_line(std::string_view keyword, std::uint32_t printer_id, PrinterProtocol protocol,
                 const Endpoint& endpoint, const std::string& model, const std::string& brand,
                 const char* source, std::string_view control_mode) {
  JsonTree object = new_object();
  if (!object) return;
  const std::string where = endpoint.address + ":" + std::to_string(endpoint.port);
  bool ok = add_number(object.get(), "printer_id", printer_id) &&
            add_text(object.get(), "protocol", protocol_name(protocol)) &&
            add_text(object.get(), "endpoint", where.c_str());
  if (ok && keyword == "FOUND") {
    ok = add_found_members(object.get(), protocol, model, brand, source, control_mode);
  }
  if (ok) json_status(keyword, object.get());
}

void report_result(const tessaline::core::DiagnosticPrinterResult& result) {
  using tessaline::core::DiagnosticCoverage;
  using tessaline::core::DiagnosticFeature;
  JsonTree object = new_object();
  if (!object) return;
  const std::string state(tessaline::core::diagnostic_printer_state_name(result.state));
  bool ok = add_number(object.get(), "printer_id", result.printer_id) &&
            add_text(object.get(), "state", state.c_str());
  // The new object is attached to its parent at once and freed with it. It is null both when an
  // earlier add failed and when this one does, so the next line covers both cases.
  cJSON* coverage = ok ? cJSON_AddObjectToObject(object.get(), "coverage") : nullptr;
  ok = coverage != nullptr;
  for (std::size_t i = 0; ok && i < tessaline::core::diagnostic_feature_count; ++i) {
    // The index is cast straight to the enum, so the features must be numbered from 0 without
    // holes up to diagnostic_feature_count.
    const auto feature = static_cast<DiagnosticFeature>(i);
    ok = add_coverage_entry(coverage, DiagnosticCoverage::name(feature),
                            result.coverage.entry(feature));
  }
  if (ok) json_status("RESULT", object.get());
}

void report_gap(const char* reason, std::uint64_t count) {
  if (count == 0 || reason == nullptr) return;
  // Nothing is escaped here. A reason of trace_dropped with a count of 3 gives GAP
  // {"reason":"trace_dropped","count":3}, and the count keeps all 64 bits because it never becomes
  // a double.
  write_stderr_line(std::string("GAP {\"reason\":\"") + reason + "\",\"count\":" +
                    std::to_string(count) + "}");
}

void report_progress(std::uint64_t percent) {
  write_stderr_line("PROGRESS {\"percent\":" + std::to_string(percent) + "}");
}

void print_scan_started() {
  write_stderr_line("Looking for supported printers on the local network.");
}

void print_observing(PrinterProtocol protocol, std::uint32_t printer_id) {
  write_stderr_line(std::string("Observing ") + protocol_name(protocol) + " printer " +
                    std::to_string(printer_id) + ".");
}

// The run loop passes the number of identities and the number of completed printers whose
// telemetry was observed; that second number also decides between its exit codes 0 and 3.
void print_scan_summary(std::size_t verified, std::size_t observed) {
  write_stderr_line("Verified printers: " + std::to_string(verified) +
                    ". Observed printers: " + std::to_string(observed) + ".");
}

void print_target_refused() {
  write_stderr_line("Enter a private IPv4 printer address on a directly connected LAN.");
}

// Printed for any exception that reaches main, without its cause; the exit code is then 1.
void print_engine_failed() {
  write_stderr_line("Scanner engine could not complete the operation.");
}

}  // namespace desktop
