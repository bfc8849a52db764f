// The HTTP header line reader: every line of the input (line feeds kept, as
// libcurl hands them over) applied in turn to one response record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/net/http/http_header_line.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/http/prusalink_http.h"

namespace {

// A kept value is bounded, printable ASCII and trimmed of blanks.
void check_value(const std::string& value) {
  FUZZ_CHECK(value.size() <= desktop::max_header_value_bytes);
  for (const char c : value) FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
  if (!value.empty()) {
    FUZZ_CHECK(value.front() != ' ' && value.front() != '\t');
    FUZZ_CHECK(value.back() != ' ' && value.back() != '\t');
  }
}

void check_response(const tessaline::platform::PrusaLinkHttpResponse& response) {
  FUZZ_CHECK(response.www_authenticate.size() <= tessaline::platform::max_www_authenticate);
  for (const std::string& challenge : response.www_authenticate) check_value(challenge);
  check_value(response.content_encoding);
  check_value(response.content_type);
  check_value(response.content_range);
  check_value(response.etag);
  check_value(response.last_modified);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::input_text(data, size);
  tessaline::platform::PrusaLinkHttpResponse response;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    desktop::apply_header_line(response, text.substr(0, length));
    check_response(response);
    text.remove_prefix(length);
  }
  return 0;
}
