/*
 * Decides whether an /api/version reply, with the index page as optional support, comes from
 * PrusaLink. A 200 reply is judged by its body alone. A 401 reply is judged by its Digest
 * challenges, and unless the caller accepts any of them, the realm must match and the index page,
 * unpacked first if gzipped, must carry fixed markers. Sizes are checked before the content they
 * bound is read.
 */
#include "platform/printers/prusalink/prusalink_parsers.h"

#include <zlib.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/model/printer_protocol.h"
#include "platform/discovery/discovery_recognisers.h"
#include "platform/http/http_client_request.h"
#include "platform/printers/prusalink/prusalink_digest.h"

namespace tessaline::platform {
namespace {

constexpr std::size_t version_limit = 16384;
constexpr std::size_t index_limit = 65536;
constexpr std::size_t inflated_limit = 262144;
constexpr std::size_t max_challenge_bytes = 2048;

// Frees the inflate state on every path out.
struct Inflater {
  // Zeroed before inflateInit2, which reads the allocator fields: null there selects zlib's
  // default allocators.
  z_stream stream{};
  bool ready = false;
  Inflater() { ready = inflateInit2(&stream, 31) == Z_OK; }  // 31: gzip wrapper only
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
  // A copy would share zlib's internal state, and both destructors would then free it.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

// One complete gzip stream with nothing after it, inflated to at most
// inflated_limit bytes in small steps so that a compression bomb costs no
// more than the limit.
std::optional<std::string> gunzip(std::string_view body) {
  // The caller must have checked the body size. An empty or cut-off body yields nothing, since
  // inflate cannot reach the end of the stream.
  Inflater z;
  if (!z.ready) return std::nullopt;
  // The cast is needed because next_in may be declared non-const; inflate only reads the input.
  z.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.stream.avail_in = static_cast<uInt>(body.size());  // at most index_limit
  std::string out;
  std::array<Bytef, 2048> chunk{};
  for (;;) {
    z.stream.next_out = chunk.data();
    z.stream.avail_out = static_cast<uInt>(chunk.size());
    const int rc = inflate(&z.stream, Z_NO_FLUSH);
    // Z_BUF_ERROR here means the input ran out before the stream ended.
    if (rc != Z_OK && rc != Z_STREAM_END) return std::nullopt;
    const std::size_t produced = chunk.size() - z.stream.avail_out;
    // Compared before appending, so out never exceeds the limit and the subtraction cannot wrap.
    // With 1000 bytes of room left, a full chunk of 2048 is refused.
    if (produced > inflated_limit - out.size()) return std::nullopt;
    out.append(reinterpret_cast<const char*>(chunk.data()), produced);
    if (rc == Z_STREAM_END) break;
  }
  // Inflate stops at the end of the first gzip member, so leftover input means a second member or
  // trailing bytes.
  if (z.stream.avail_in != 0) return std::nullopt;
  return out;
}

bool index_is_prusalink(const PrusaLinkHttpResponse* index) {
  if (index == nullptr || index->error != PrusaLinkError::None || index->http_status != 200 ||
      index->body.size() > index_limit) {
    return false;
  }
  // Declared outside the branch because page is only a view and must still point at live text
  // during the marker search.
  std::string inflated;
  std::string_view page;
  if (index->content_encoding == "gzip") {
    std::optional<std::string> text = gunzip(index->body);
    if (!text) return false;
    inflated = std::move(*text);
    page = inflated;
  } else if (plain_content_encoding(index->content_encoding)) {
    page = index->body;
  } else {
    return false;
  }
  // All three markers must occur byte for byte; their order does not matter.
  for (std::string_view marker : {std::string_view("<title>PrusaLink</title>"),
                                  std::string_view("id=\"telemetry-wrapper\""),
                                  std::string_view("href=\"/#dashboard\" class=\"brand-logo\"")}) {
    if (page.find(marker) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

bool prusalink_discovery_identity(const PrusaLinkHttpResponse& version,
                                  const PrusaLinkHttpResponse* index, bool accept_any_digest) {
  if (version.error != PrusaLinkError::None || version.body.size() > version_limit) return false;

  // With a 200, neither the index page nor accept_any_digest plays a part.
  if (version.http_status == 200) {
    if (!plain_content_encoding(version.content_encoding)) return false;
    const std::optional<PrinterDiscoveryIdentity> identity = discovery_http_identity(version.body);
    return identity && identity->protocol == tessaline::core::PrinterProtocol::prusalink;
  }
  if (version.http_status != 401) return false;

  if (version.www_authenticate.size() > max_www_authenticate) return false;
  bool any_digest = false;
  bool printer_api = false;
  for (const std::string& value : version.www_authenticate) {
    // An oversized challenge refuses the whole reply, while one that does not parse as Digest is
    // merely skipped, so a usable challenge may follow it.
    if (value.size() > max_challenge_bytes) return false;
    const std::optional<PrusaLinkDigestChallenge> challenge = parse_prusalink_digest(value);
    if (!challenge) continue;
    any_digest = true;
    if (challenge->realm == "Printer API") printer_api = true;
  }
  if (accept_any_digest && any_digest) return true;
  // The realm is tested first, so the page is not unpacked for a foreign realm.
  return printer_api && index_is_prusalink(index);
}

}  // namespace tessaline::platform
