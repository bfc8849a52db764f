#pragma once
// What a response record may hold of the headers a printer sent, whatever
// they were.
#include <string>

#include "desktop/net/http/http_header_line.h"
#include "fuzz/fuzz_check.h"
#include "platform/http/prusalink_http.h"

namespace fuzz {

// A kept value is bounded, printable ASCII and trimmed of blanks.
inline void check_value(const std::string& value) {
  FUZZ_CHECK(value.size() <= desktop::max_header_value_bytes);
  for (const char c : value) FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
  if (!value.empty()) {
    FUZZ_CHECK(value.front() != ' ' && value.front() != '\t');
    FUZZ_CHECK(value.back() != ' ' && value.back() != '\t');
  }
}

inline void check_response(const tessaline::platform::PrusaLinkHttpResponse& response) {
  FUZZ_CHECK(response.www_authenticate.size() <= tessaline::platform::max_www_authenticate);
  for (const std::string& challenge : response.www_authenticate) check_value(challenge);
  check_value(response.content_encoding);
  check_value(response.content_type);
  check_value(response.content_range);
  check_value(response.etag);
  check_value(response.last_modified);
}

// The same status and headers.
inline bool same_head(const tessaline::platform::PrusaLinkHttpResponse& a,
                      const tessaline::platform::PrusaLinkHttpResponse& b) {
  return a.http_status == b.http_status && a.www_authenticate == b.www_authenticate &&
         a.content_encoding == b.content_encoding && a.content_type == b.content_type &&
         a.content_range == b.content_range && a.etag == b.etag && a.last_modified == b.last_modified;
}

}  // namespace fuzz
