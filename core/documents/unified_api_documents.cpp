/*
 * Writes the API documents straight into one growing string, without a JSON tree. Each append
 * helper adds one complete value, and its caller adds the key and comma before it, so braces must
 * be balanced by hand. List, single and snapshot documents share the same printer and status
 * helpers, which keeps an object alike wherever it appears.
 */
#include "core/documents/unified_api_documents.h"

#include <algorithm>
#include <string_view>

#include "core/text/host_text.h"
#include "core/model/job_labels.h"
#include "core/text/job_name_display.h"
#include "core/documents/local_endpoint.h"
#include "core/model/printer_protocol.h"
#include "core/documents/unified_json_text.h"
#include "core/documents/unified_print_event.h"

namespace tessaline::core {
namespace {

// The brace stays open on purpose: each document continues with a comma and its own key, and
// closes the brace at its end.
constexpr std::string_view api_version = "{\"api_version\":\"v1\"";
constexpr std::size_t max_job_text_bytes = 192;

// The address and port are published only for an endpoint that names a
// printer on the local network in a form its protocol accepts.
void append_network(std::string& out, const UnifiedPrinterView& view) {
  // The parsing below leans on this check: an accepted endpoint has no path, no user part and at
  // most one colon, so plain cuts are enough to find host and port.
  if (!is_local_printer_endpoint(view.endpoint, view.protocol)) {
    out.append("{\"address\":null,\"port\":null}");
    return;
  }
  std::string_view rest = view.endpoint;
  // The port is settled in three steps, each overriding the last: the driver's default, the
  // scheme's port, then an explicit one. For scheme http, host printer.local and port 7125 it
  // becomes 80 and then 7125; a bare printer.local keeps the driver's default.
  std::uint32_t port = printer_driver(view.protocol).default_port;
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
    port = 443;
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
    port = 80;
  }
  std::string_view host = rest;
  if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = port_number(rest.substr(colon + 1)).value_or(0);
  }
  out.append("{\"address\":");
  append_json_string(out, host);
  out.append(",\"port\":");
  // Port 0 stands for no port and is written as null.
  append_unsigned_or_null(out, port != 0, port);
  out.push_back('}');
}

void append_printer_object(std::string& out, const UnifiedPrinterView& view) {
  out.append("{\"id\":");
  append_unsigned(out, view.id);
  out.append(",\"name\":");
  append_json_string(out, view.name);
  out.append(",\"protocol\":");
  append_json_string(out, printer_driver(view.protocol).id);
  out.append(",\"manufacturer\":");
  // An empty manufacturer or model becomes null, whereas an empty name stays an empty string.
  append_text_or_null(out, view.manufacturer);
  out.append(",\"model\":");
  append_text_or_null(out, view.model);
  out.append(",\"endpoint\":");
  append_json_string(out, view.endpoint);
  out.append(",\"network\":");
  append_network(out, view);
  out.append(",\"selected\":");
  append_bool(out, view.selected);
  out.append(",\"reachability\":\"");
  out.append(reachability_api_id(view.reachability));
  // The capabilities are constant text, the same for each printer whatever its protocol.
  out.append("\",\"capabilities\":{\"status\":true,\"nozzles\":true,\"materials\":true}}");
}

void append_bounded_text(std::string& out, std::string_view text) {
  // The text is bounded before it is escaped, so a cut cannot split an escape sequence. The
  // written form can be longer than the limit, as one control character may take six characters.
  append_json_string(out, bounded_job_name(text, max_job_text_bytes));
}

void append_job_object(std::string& out, const JobState& job) {
  out.append("{\"phase\":\"");
  out.append(job_phase_api_id(job.phase));
  out.append("\",\"condition\":\"");
  out.append(printer_condition_api_id(job.condition));
  out.append("\",\"kind\":\"");
  // Any kind other than calibration is reported as print.
  out.append(job.kind == JobKind::calibration ? "calibration" : "print");
  out.append("\",\"activity\":\"");
  out.append(printer_activity_api_id(effective_printer_activity(job)));
  out.append("\",\"name\":");
  if (job.name.empty()) {
    out.append("null");
  } else {
    append_bounded_text(out, job.name);
  }
  out.append(",\"subtitle\":");
  // An idle printer never shows a subtitle, even if the job still holds one. The name has no such
  // rule and is written whenever it is not empty.
  if (job.phase == JobPhase::idle || job.subtitle.empty()) {
    out.append("null");
  } else {
    append_bounded_text(out, job.subtitle);
  }
  out.append(",\"progress_percent\":");
  // std::clamp keeps a NaN, which is then written as null.
  append_nullable_float(out, job.progress_known, std::clamp(job.progress_percent, 0.0f, 100.0f));
  out.append(",\"elapsed_seconds\":");
  // The known flag decides, not the value, so a known time of zero is written as 0 rather than
  // null.
  append_unsigned_or_null(out, job.elapsed_known, job.elapsed_seconds);
  out.append(",\"remaining_seconds\":");
  append_unsigned_or_null(out, job.remaining_known, job.remaining_seconds);
  out.append(",\"current_layer\":");
  // Layers have no known flag; here 0 itself means that the number is not known.
  append_unsigned_or_null(out, job.current_layer != 0, job.current_layer);
  out.append(",\"total_layers\":");
  append_unsigned_or_null(out, job.total_layers != 0, job.total_layers);
  out.push_back('}');
}

void append_print_events(std::string& out, const PrintEventHistory& history) {
  // Written as quoted hex because a reader that keeps JSON numbers as doubles would round a 64-bit
  // id above 2^53.
  out.append("{\"stream_id\":\"");
  append_hex16(out, history.stream_id);
  out.append("\",\"sequence\":");
  append_unsigned(out, history.sequence);
  out.append(",\"job_id\":");
  append_print_job_id(out, history.stream_id, history.job);
  out.append(",\"observed_at_ms\":");
  append_unsigned(out, history.observed_at_ms);
  out.append(",\"events\":[");
  // A count beyond the stored slots must never read past them.
  const std::uint64_t count = std::min<std::uint64_t>(history.count, history.events.size());
  for (std::uint64_t i = 0; i < count; ++i) {
    // The comma goes before each element but the first, so neither an empty nor a full list ends
    // with a stray comma.
    if (i != 0) out.push_back(',');
    out.append(unified_api_print_event_json(history, history.events[i]));
  }
  out.append("]}");
}

void append_temperatures(std::string& out, const JobState& job) {
  out.append("{\"nozzle_current_c\":");
  // Each reading has its own flag, so a known target can stand beside a null current value.
  append_nullable_float(out, job.nozzle_current_known, job.nozzle_current_c);
  out.append(",\"nozzle_target_c\":");
  append_nullable_float(out, job.nozzle_target_known, job.nozzle_target_c);
  out.append(",\"bed_current_c\":");
  append_nullable_float(out, job.bed_current_known, job.bed_current_c);
  out.append(",\"bed_target_c\":");
  append_nullable_float(out, job.bed_target_known, job.bed_target_c);
  out.append(",\"chamber_current_c\":");
  append_nullable_float(out, job.chamber_current_known, job.chamber_current_c);
  out.push_back('}');
}

void append_status_object(std::string& out, const UnifiedPrinterView& view, bool compact) {
  out.append("{\"printer_id\":");
  append_unsigned(out, view.id);
  out.append(",\"connection\":");
  append_connection(out, view);
  out.append(",\"job\":");
  append_job_object(out, view.job);
  // With stream id 0 the key is left out altogether instead of being null, so readers must accept
  // its absence. This holds for compact and full objects alike.
  if (view.print_events.stream_id != 0) {
    out.append(",\"print_events\":");
    append_print_events(out, view.print_events);
  }
  if (!compact) {
    out.append(",\"temperatures\":");
    append_temperatures(out, view.job);
  }
  out.push_back('}');
}

void append_power(std::string& out, const UnifiedDevicePower& power) {
  out.append("{\"available\":");
  append_bool(out, power.available);
  out.append(",\"battery_present\":");
  append_bool(out, power.battery_present);
  out.append(",\"battery_percent\":");
  // The level is a number only when power data is available and a battery is present; a raw 130 is
  // then written as 100. The flags around it are written as they are, even when available is
  // false.
  append_unsigned_or_null(out, power.available && power.battery_present,
                 std::min<std::uint8_t>(power.battery_percent, 100));
  out.append(",\"charging\":");
  append_bool(out, power.charging);
  out.append(",\"external_power\":");
  append_bool(out, power.external_power);
  out.push_back('}');
}

// Appends one object per view in the order given; an empty span yields an empty array. The key is
// written without escaping, so it must be plain literal text.
template <typename AppendOne>
std::string list_document(std::string_view key, std::span<const UnifiedPrinterView> views, AppendOne append_one) {
  std::string out(api_version);
  out.append(",\"");
  out.append(key);
  out.append("\":[");
  for (std::size_t i = 0; i < views.size(); ++i) {
    if (i != 0) out.push_back(',');
    append_one(out, views[i]);
  }
  out.append("]}");
  return out;
}

}  // namespace

std::string unified_api_printers_json(std::span<const UnifiedPrinterView> views) {
  return list_document("printers", views, append_printer_object);
}

std::string unified_api_printer_json(const UnifiedPrinterView& view) {
  std::string out(api_version);
  out.append(",\"printer\":");
  append_printer_object(out, view);
  out.push_back('}');
  return out;
}

std::string unified_api_statuses_json(std::span<const UnifiedPrinterView> views) {
  // The lambda fixes compact to true and gives the helper the two-argument shape that
  // list_document() calls.
  return list_document("statuses", views,
                       [](std::string& out, const UnifiedPrinterView& v) { append_status_object(out, v, true); });
}

std::string unified_api_status_json(const UnifiedPrinterView& view) {
  std::string out(api_version);
  out.append(",\"status\":");
  append_status_object(out, view, false);
  out.push_back('}');
  return out;
}

std::string unified_api_snapshot_json(std::span<const UnifiedPrinterView> views, const UnifiedDevicePower& power) {
  std::string out(api_version);
  out.append(",\"device\":{\"power\":");
  append_power(out, power);
  // The first brace closes the device object, which append_power() leaves open after its own
  // value.
  out.append("},\"printers\":[");
  for (std::size_t i = 0; i < views.size(); ++i) {
    if (i != 0) out.push_back(',');
    out.append("{\"printer\":");
    // Both objects come from the same view, so id and printer_id agree within each element.
    append_printer_object(out, views[i]);
    out.append(",\"status\":");
    append_status_object(out, views[i], false);
    out.push_back('}');
  }
  out.append("]}");
  return out;
}

}  // namespace tessaline::core
