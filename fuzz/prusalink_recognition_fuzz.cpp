// Discovery's PrusaLink test on a whole /api/version response and the index
// page. Input: a flags byte, then three parts: the version body, its
// WWW-Authenticate values (one a line) and the index body. The flags give
// the version status (200 or 401), whether any Digest challenge suffices,
// whether there is an index page and how either body is encoded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/discovery/discovery_recognisers.h"
#include "platform/http/prusalink_http.h"
#include "platform/printers/prusalink/prusalink_digest.h"
#include "platform/printers/prusalink/prusalink_parsers.h"

namespace {

using tessaline::platform::PrusaLinkHttpResponse;

constexpr std::string_view encodings[] = {"", "identity", "gzip", "br"};

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    out.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Selected input = fuzz::select_first(fuzz::input_text(data, size));
  const std::vector<std::string_view> parts = fuzz::input_parts(input.rest, 3);
  const std::uint8_t flags = input.choice;

  PrusaLinkHttpResponse version;
  version.http_status = (flags & 1) != 0 ? 401 : 200;
  version.body.assign(parts[0]);
  version.content_encoding = encodings[(flags >> 4) & 3];
  version.www_authenticate = lines(parts[1]);

  PrusaLinkHttpResponse index;
  index.http_status = 200;
  index.body.assign(parts[2]);
  index.content_encoding = encodings[(flags >> 2) & 3];

  const bool accept_any_digest = (flags & 2) != 0;
  const bool with_index = (flags & 0x40) != 0;
  if (!tessaline::platform::prusalink_discovery_identity(version, with_index ? &index : nullptr,
                                                         accept_any_digest)) {
    return 0;
  }
  // Recognised only on an open version reply that names PrusaLink, or on a
  // Digest challenge among at most eight.
  if (version.http_status == 200) {
    const auto identity = tessaline::platform::discovery_http_identity(version.body);
    FUZZ_CHECK(identity && identity->protocol == tessaline::core::PrinterProtocol::prusalink);
  } else {
    FUZZ_CHECK(version.www_authenticate.size() <= tessaline::platform::max_www_authenticate);
    bool digest = false;
    for (const std::string& value : version.www_authenticate) {
      if (tessaline::platform::parse_prusalink_digest(value)) digest = true;
    }
    FUZZ_CHECK(digest);
    FUZZ_CHECK(accept_any_digest || with_index);
  }
  return 0;
}
