/*
 * Writes one print event as a JSON object and forms the job id that links events to a job. The id
 * joins the history's stream id with the event's job number, so equal job numbers in different
 * streams stay distinct.
 */
#include "core/documents/unified_print_event.h"

#include "core/documents/unified_json_text.h"

namespace tessaline::core {

// Stream 0x1f with job 3 gives "000000000000001f-3". The job part is decimal and has no padding.
std::string print_job_id(std::uint64_t stream_id, std::uint32_t job) {
  std::string out;
  if (job == 0) return out;
  append_hex16(out, stream_id);
  out.push_back('-');
  append_unsigned(out, job);
  return out;
}

void append_print_job_id(std::string& out, std::uint64_t stream_id, std::uint32_t job) {
  if (job == 0) {
    out.append("null");
    return;
  }
  append_json_string(out, print_job_id(stream_id, job));
}

std::string unified_api_print_event_json(const PrintEventHistory& history, const PrintEvent& event) {
  std::string out;
  out.append("{\"event_type\":\"");
  out.append(print_event_type_api_id(event.type));
  out.append("\",\"stream_id\":\"");
  // Sent as quoted hexadecimal because many JSON readers hold numbers as doubles, which cannot
  // represent every 64-bit value exactly.
  append_hex16(out, history.stream_id);
  out.append("\",\"sequence\":");
  append_unsigned(out, event.sequence);
  out.append(",\"job_id\":");
  append_print_job_id(out, history.stream_id, event.job);
  out.append(",\"observed_at_ms\":");
  append_unsigned(out, event.observed_at_ms);
  out.append(",\"job_kind\":\"");
  out.append(event.kind == JobKind::calibration ? "calibration" : "print");
  // Events report progress as observed; only the status object clamps.
  out.append("\",\"progress_percent\":");
  append_nullable_float(out, event.progress_known, event.progress_percent);
  out.append(",\"milestone\":");
  append_unsigned(out, event.milestone);
  out.append(",\"condition\":\"");
  out.append(printer_condition_api_id(event.condition));
  out.append("\"}");
  return out;
}

}  // namespace tessaline::core
