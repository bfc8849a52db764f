#pragma once
// Reading one received HTTP header line into the response record: status
// lines start a fresh response (an interim response's headers are
// forgotten), a few named headers are kept, everything else is ignored.
#include <cstddef>
#include <string_view>

#include "platform/http/prusalink_http.h"

namespace desktop {

// Longest header value kept; a longer one is ignored whole.
inline constexpr std::size_t max_header_value_bytes = 2048;

// Applies one header line as libcurl hands it over (with its line ending).
void apply_header_line(tessaline::platform::PrusaLinkHttpResponse& response, std::string_view line);

}  // namespace desktop
