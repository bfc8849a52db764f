#pragma once
// Helpers shared by the trace tests: building events and reading a sink the
// way the export thread does (pieces re-assembled into whole records).
#include "core/json/trace_json.h"
#include "core/trace/trace_sink.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trace_test {

inline tessaline::core::TraceEvent event(std::uint64_t token, std::uint64_t time_us,
                                         std::string_view metadata = "{}",
                                         std::string_view payload = "null") {
  tessaline::core::TraceEvent e;
  e.token = token;
  e.time_us = time_us;
  e.transport = "http";
  e.direction = "receive";
  e.correlation_id = "http-1-1";
  e.protocol = "moonraker";
  e.feature = "telemetry";
  e.metadata = metadata;
  e.payload = payload;
  e.outcome = "ok";
  e.complete = true;
  return e;
}

// Reads every queued record in pages of page_bytes, acknowledging each one
// once it is whole, as the export thread does.
inline std::vector<std::string> drain(tessaline::core::TraceSink& sink, std::uint64_t token,
                                      std::uint64_t page_bytes = 65536) {
  std::vector<std::string> lines;
  std::string partial;
  std::uint64_t ack = 0;
  for (;;) {
    const tessaline::core::TraceBatch batch = sink.read(ack, page_bytes, token, partial.size());
    if (batch.pieces.empty()) break;
    for (const tessaline::core::TraceRecord& piece : batch.pieces) {
      partial += piece.text;
      if (partial.size() == piece.total) {
        lines.push_back(partial);
        ack = piece.seq;
        partial.clear();
      }
    }
  }
  return lines;
}

// A JSON string of n copies of c. (Built by appending: GCC 12 warns falsely
// about "literal" + std::string when optimising.)
inline std::string json_string(std::size_t n, char c) {
  std::string text(1, '"');
  text.append(n, c);
  text += '"';
  return text;
}

inline std::string concat(std::string_view a, std::string_view b) {
  std::string text(a);
  text += b;
  return text;
}

// A member of a record as compact JSON text.
inline std::string member_of(const std::string& line, const char* name) {
  tessaline::core::JsonTree record = tessaline::core::parse_bounded_json(line);
  if (!record) return "<unparsable record>";
  return tessaline::core::print_compact_json(cJSON_GetObjectItemCaseSensitive(record.get(), name));
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

}  // namespace trace_test
