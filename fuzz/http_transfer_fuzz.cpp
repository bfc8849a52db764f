// The HTTP transport's intake, fed as libcurl feeds it: the printer's header
// lines one by one (line endings kept), then its body in chunks, until a
// taker refuses or the reply ends. The input is the header block and the body,
// split by a marker line. The first byte picks the body cap, the streaming
// consumer and the chunk size; the byte after it how a transfer that nothing
// refused ends.
//
// Header bytes are refused exactly when they would pass 16384, body bytes
// exactly when they would pass the request's cap; the caller then gets
// BadResponse with the status and headers so far and no body. A consumer sees
// every chunk once, in order, with the headers read so far, and stopping it
// is no error.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/net/http/http_header_line.h"
#include "desktop/net/http/http_transfer.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/http_checks.h"
#include "platform/http/prusalink_http.h"

namespace {

using desktop::HttpTransfer;
using desktop::HttpTransferEnd;
using tessaline::platform::PrusaLinkError;
using tessaline::platform::PrusaLinkHttpResponse;

constexpr std::array<std::uint64_t, 8> body_caps{0, 1, 16, 300, 4096, 65536, 1048576, 1048576};
// libcurl hands at most 16384 bytes per call; smaller pieces reach the caps
// at every offset.
constexpr std::array<std::size_t, 8> chunk_sizes{16384, 1, 3, 64, 100, 1000, 4096, 16384};
constexpr std::size_t consumer_stop_bytes = 100;

enum class Consumer : std::uint8_t { none, takes_all, stops_first, stops_past_100 };

// The header block as libcurl's lines: each up to and with its line feed.
std::vector<std::string_view> header_lines(std::string_view block) {
  std::vector<std::string_view> lines;
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    const std::size_t length = end == std::string_view::npos ? block.size() : end + 1;
    lines.push_back(block.substr(0, length));
    block.remove_prefix(length);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Selected first = fuzz::select_first(fuzz::input_text(data, size));
  const fuzz::Selected second = fuzz::select_first(first.rest);
  const std::uint64_t cap = body_caps[first.choice % body_caps.size()];
  const auto mode = static_cast<Consumer>((first.choice >> 3) % 4);
  const std::size_t chunk_size = chunk_sizes[(first.choice >> 5) % chunk_sizes.size()];
  const std::array<HttpTransferEnd, 3> quiet_ends{HttpTransferEnd::complete, HttpTransferEnd::timed_out,
                                                  HttpTransferEnd::failed};
  const HttpTransferEnd quiet_end = quiet_ends[second.choice % quiet_ends.size()];
  const std::vector<std::string_view> parts = fuzz::input_parts(second.rest, 2);

  // What the headers alone make of a record: the consumer and the caller
  // must see exactly this.
  PrusaLinkHttpResponse head;
  std::string consumed;
  int chunks_seen = 0;
  bool stopped = false;
  const desktop::HttpBodyConsumer consumer = [&](const PrusaLinkHttpResponse& so_far, std::string_view chunk) {
    FUZZ_CHECK(!stopped);
    FUZZ_CHECK(fuzz::same_head(so_far, head) && so_far.body.empty());
    consumed.append(chunk);
    FUZZ_CHECK(consumed.size() <= cap);
    ++chunks_seen;
    stopped = mode == Consumer::stops_first || (mode == Consumer::stops_past_100 && consumed.size() > consumer_stop_bytes);
    return !stopped;
  };
  const desktop::HttpBodyConsumer none;
  HttpTransfer transfer(cap, mode == Consumer::none ? none : consumer);

  bool refused = false;
  bool over_cap = false;
  std::uint64_t header_bytes = 0;
  for (const std::string_view line : header_lines(parts[0])) {
    const bool taken = transfer.take_header_line(line);
    // Refused exactly when the line would take the header bytes past their cap.
    FUZZ_CHECK(taken == (header_bytes + line.size() <= desktop::max_http_header_bytes));
    if (!taken) {
      refused = over_cap = true;
      break;
    }
    header_bytes += line.size();
    desktop::apply_header_line(head, line);
  }

  std::string body;
  std::string_view rest = parts[1];
  while (!refused && !rest.empty()) {
    const std::string_view chunk = rest.substr(0, chunk_size);
    const bool within = body.size() + chunk.size() <= cap;
    const bool taken = transfer.take_body(chunk);
    if (!within) {
      FUZZ_CHECK(!taken);
      refused = over_cap = true;
      break;
    }
    body.append(chunk);
    rest.remove_prefix(chunk.size());
    if (!taken) {
      // Only the consumer may refuse bytes within the cap.
      FUZZ_CHECK(stopped);
      refused = true;
      break;
    }
  }
  if (mode == Consumer::none) FUZZ_CHECK(chunks_seen == 0);
  if (mode != Consumer::none) FUZZ_CHECK(consumed == body);

  const HttpTransferEnd end = refused ? HttpTransferEnd::write_refused : quiet_end;
  const PrusaLinkHttpResponse response = transfer.finish(end);
  fuzz::check_response(response);
  FUZZ_CHECK(fuzz::same_head(response, head));
  FUZZ_CHECK(response.body.size() <= cap);
  if (over_cap) {
    FUZZ_CHECK(response.error == PrusaLinkError::BadResponse && response.body.empty());
  } else if (refused || end == HttpTransferEnd::complete) {
    // Stopped by the consumer, or a whole reply: no error, the body kept
    // unless a consumer took it.
    FUZZ_CHECK(response.error == PrusaLinkError::None);
    FUZZ_CHECK(response.body == (mode == Consumer::none ? body : std::string()));
  } else {
    FUZZ_CHECK(response.error ==
               (end == HttpTransferEnd::timed_out ? PrusaLinkError::TimedOut : PrusaLinkError::TransportFailed));
    FUZZ_CHECK(response.body.empty());
  }
  return 0;
}
