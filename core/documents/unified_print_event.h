#pragma once
// The unified API v1 object of one print event and the text that ties
// events to one job of one event stream.
#include <cstdint>
#include <string>

#include "core/documents/unified_printer_view.h"

namespace tessaline::core {

// "<stream id as 16 hex digits>-<job>"; empty when the job number is 0.
std::string print_job_id(std::uint64_t stream_id, std::uint32_t job);
// The job id as a JSON string, or null for job 0.
void append_print_job_id(std::string& out, std::uint64_t stream_id, std::uint32_t job);

std::string unified_api_print_event_json(const PrintEventHistory& history, const PrintEvent& event);

}  // namespace tessaline::core
