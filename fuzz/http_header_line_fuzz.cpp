// The HTTP header line reader: every line of the input (line feeds kept, as
// libcurl hands them over) applied in turn to one response record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/net/http/http_header_line.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/http_checks.h"
#include "platform/http/prusalink_http.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::input_text(data, size);
  tessaline::platform::PrusaLinkHttpResponse response;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    desktop::apply_header_line(response, text.substr(0, length));
    fuzz::check_response(response);
    text.remove_prefix(length);
  }
  return 0;
}
