/*
 * Turns received header lines into fields of the response record. A line that starts with "HTTP/"
 * goes to apply_status_line, which replaces the whole record; other lines are split at the first
 * colon, trimmed, checked and matched by name. The result therefore depends on lines arriving in
 * the order received, with the status line ahead of its headers. A line that can't be used leaves
 * the record as it was, and the caller isn't told.
 */
#include "desktop/net/http/http_header_line.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "core/text/ascii_text.h"

namespace desktop {
namespace {

using tessaline::platform::PrusaLinkHttpResponse;
using tessaline::platform::max_www_authenticate;

// Header names are compared without regard to ASCII case.
bool same_name(std::string_view name, std::string_view lower_case) {
  return tessaline::core::ascii_equal_ignoring_case(name, lower_case);
}

bool printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// "HTTP/1.1 401 Unauthorized": the number after the first space.
void apply_status_line(PrusaLinkHttpResponse& response, std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return;
  const char* first = line.data() + space + 1;
  const char* last = line.data() + line.size();
  std::uint32_t status = 0;
  // from_chars stops at the first non-digit, so "HTTP/1.1 401 Unauthorized" gives 401. A number
  // too large for 32 bits is an error and changes nothing.
  const auto [end, error] = std::from_chars(first, last, status);
  if (error != std::errc() || end == first) return;
  // The reset happens only once the number has parsed, so a malformed status line can't erase what
  // is already held.
  response = PrusaLinkHttpResponse{};
  response.http_status = status;
}

}  // namespace

void apply_header_line(PrusaLinkHttpResponse& response, std::string_view line) {
  if (line.size() > 4 && line.substr(0, 5) == "HTTP/") {
    apply_status_line(response, line);
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  const std::size_t begin = value.find_first_not_of(" \t");
  value = begin == std::string_view::npos ? std::string_view() : value.substr(begin);
  const std::size_t end = value.find_last_not_of(" \t\r\n");
  value = end == std::string_view::npos ? std::string_view() : value.substr(0, end + 1);
  // The line ending is trimmed by now and doesn't count towards the cap. Bytes above 0x7E fail
  // whether char is signed or not, and so does a tab inside the value.
  if (value.size() > max_header_value_bytes || !printable_ascii(value)) return;

  if (same_name(name, "content-type")) {
    response.content_type.assign(value);
  } else if (same_name(name, "content-range")) {
    response.content_range.assign(value);
  } else if (same_name(name, "content-encoding")) {
    response.content_encoding.assign(value);
  } else if (same_name(name, "etag")) {
    response.etag.assign(value);
  } else if (same_name(name, "last-modified")) {
    response.last_modified.assign(value);
  } else if (same_name(name, "www-authenticate")) {
    // A repeat of the other headers overwrites the earlier value; challenges accumulate instead,
    // and those beyond the limit are dropped.
    if (response.www_authenticate.size() < max_www_authenticate) response.www_authenticate.emplace_back(value);
  }
}

}  // namespace desktop
