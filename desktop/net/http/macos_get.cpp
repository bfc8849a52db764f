/*
 * Runs one blocking GET through a libcurl easy handle. The request is checked first, then headers
 * and options are built, and during curl_easy_perform the callbacks pass received bytes to an
 * HttpTransfer and poll for a stop. The callbacks share one Transfer record, which lives on the
 * stack of macos_get for the length of the call. The libcurl result code finally selects how
 * HttpTransfer finishes the response.
 */
#include "desktop/net/http/macos_get.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>

#include "core/text/secure_wipe.h"
#include "desktop/clock/engine_clock.h"
#include "desktop/net/local_peer.h"

namespace desktop {
namespace {

using tessaline::platform::PrusaLinkCancel;
using tessaline::platform::PrusaLinkError;
using tessaline::platform::PrusaLinkHttpRequest;
using tessaline::platform::PrusaLinkHttpResponse;

// One transfer as libcurl's callbacks see it: what it takes in, and when to stop.
struct Transfer {
  // All three pointers are borrowed from macos_get and must be set before the transfer starts,
  // because the callbacks follow them without a null check.
  const PrusaLinkHttpRequest* request = nullptr;
  const PrusaLinkCancel* cancel = nullptr;
  HttpTransfer* taken = nullptr;
};

// For exchanges that end before anything is received: the response carries the error and otherwise
// default fields.
PrusaLinkHttpResponse failure(PrusaLinkError error) {
  PrusaLinkHttpResponse response;
  response.error = error;
  return response;
}

// CR, LF or NUL would let a value end its line and smuggle in more headers.
bool single_line(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

bool url_acceptable(const Endpoint& endpoint, const PrusaLinkHttpRequest& request) {
  const std::string prefix = endpoint.origin() + "/";
  const std::string_view url = request.url;
  return url.size() >= prefix.size() && url.substr(0, prefix.size()) == prefix && url.size() <= max_http_url_bytes &&
         request.max_bytes <= max_http_body_bytes && single_line(url);
}

// An empty name means no extra header is sent; otherwise only these two exact, case-sensitive
// spellings pass.
bool header_acceptable(const PrusaLinkHttpRequest& request) {
  const std::string_view name = request.header_name;
  return (name.empty() || name == "X-Api-Key" || name == "Authorization") && single_line(request.header_value);
}

bool range_requested(const PrusaLinkHttpRequest& request) {
  return request.range_offset.has_value() && request.range_length != 0;
}

// A range whose last byte lies beyond 2^64 - 1 cannot be written; it is refused.
bool range_acceptable(const PrusaLinkHttpRequest& request) {
  // Compared by subtraction, because adding offset and length could wrap. With length 10 the
  // highest offset allowed is 2^64 - 10, whose last byte is 2^64 - 1; length 11 at that offset is
  // refused.
  return !range_requested(request) ||
         *request.range_offset <= std::numeric_limits<std::uint64_t>::max() - (request.range_length - 1u);
}

// The cancel predicate may be empty, so it is tested before it is called, and it isn't asked once
// the deadline has passed.
bool stop_requested(const Transfer& transfer) {
  return now_ms() >= transfer.request->deadline_ms || (*transfer.cancel && (*transfer.cancel)());
}

// Global setup runs once per process, even with several threads arriving together. A failure is
// remembered, so later calls fail as well without trying again.
bool curl_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK; });
  return ready;
}

// A refused line or chunk (0 bytes taken) makes libcurl fail with a write error.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  const std::size_t length = size * count;
  return static_cast<Transfer*>(user)->taken->take_header_line(std::string_view(data, length)) ? length : 0;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  const std::size_t length = size * count;
  return static_cast<Transfer*>(user)->taken->take_body(std::string_view(data, length)) ? length : 0;
}

// A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which macos_get
// reports as timed out.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return stop_requested(*static_cast<const Transfer*>(user)) ? 1 : 0;
}

// Owns the easy handle and the header list for one call.
struct CurlCall {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  // The list may hold the credential header; it is zeroed before it is freed.
  ~CurlCall() {
    // The wipe needs intact nodes and strings, so it has to come before curl_slist_free_all.
    for (curl_slist* node = headers; node != nullptr; node = node->next) tessaline::core::wipe_bytes(node->data, std::strlen(node->data));
    curl_slist_free_all(headers);
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
  bool add_header(const std::string& line) {
    // On failure curl_slist_append returns null and leaves the old list alone. Assigning the
    // result straight to headers would lose that list, and with it the wipe and the free.
    curl_slist* grown = curl_slist_append(headers, line.c_str());
    if (grown == nullptr) return false;
    headers = grown;
    return true;
  }
};

bool build_headers(CurlCall& call, const PrusaLinkHttpRequest& request) {
  if (!call.add_header("Accept: application/json") || !call.add_header("Accept-Encoding: identity")) return false;
  if (!request.header_name.empty()) {
    std::string line = request.header_name + ": " + request.header_value;
    const bool added = call.add_header(line);
    // The list holds its own copy of the line, so this one is wiped at once, before the result is
    // looked at, to cover the failure path too.
    tessaline::core::wipe_string(line);
    if (!added) return false;
  }
  if (range_requested(request)) {
    const std::uint64_t first = *request.range_offset;
    // Range ends are inclusive: offset 100 with length 50 gives "bytes=100-149". range_acceptable
    // has already ruled out overflow here.
    const std::uint64_t last = first + (request.range_length - 1u);
    if (!call.add_header("Range: bytes=" + std::to_string(first) + "-" + std::to_string(last))) return false;
  }
  return true;
}

bool set_options(CurlCall& call, const PrusaLinkHttpRequest& request, Transfer& transfer, std::uint64_t now) {
  CURL* easy = call.easy;
  // The value of now must be the one macos_get compared with the deadline: that keeps the
  // subtraction from wrapping and the result at 1 or more, where 0 would mean no timeout to
  // libcurl. With 1200 ms left the timeout is 1200; with 10000 left it is 4500.
  const long timeout_ms = static_cast<long>(std::min(request.deadline_ms - now, max_http_exchange_ms));
  // Any option that fails stops the chain and the request isn't sent. NOSIGNAL keeps libcurl from
  // using signals, which matters in a threaded program, and on_progress is only called because
  // NOPROGRESS is set to 0.
  return curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_PROXY, "") == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_USERAGENT, "Tessaline") == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_HTTPHEADER, call.headers) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK &&
         curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
}

}  // namespace

PrusaLinkHttpResponse macos_get(const Endpoint& endpoint, const PrusaLinkHttpRequest& request,
                                const PrusaLinkCancel& cancel, const HttpBodyConsumer& consumer) {
  // The URL check is plain string work, so it goes ahead of local_peer, which queries interfaces
  // and routes.
  if (!url_acceptable(endpoint, request)) return failure(PrusaLinkError::InvalidRequest);
  if (!local_peer(endpoint.address) || !header_acceptable(request) || !range_acceptable(request)) {
    return failure(PrusaLinkError::InvalidRequest);
  }
  const std::uint64_t now = now_ms();
  // A request that is already late or cancelled ends here, before any libcurl work.
  if (now >= request.deadline_ms || (cancel && cancel())) return failure(PrusaLinkError::TimedOut);

  if (!curl_ready()) return failure(PrusaLinkError::TransportFailed);
  // Its destructor releases the handle and wipes the header list on every return below.
  CurlCall call;
  call.easy = curl_easy_init();
  if (call.easy == nullptr || !build_headers(call, request)) return failure(PrusaLinkError::TransportFailed);
  HttpTransfer taken(request.max_bytes, consumer);
  Transfer transfer;
  transfer.request = &request;
  transfer.cancel = &cancel;
  transfer.taken = &taken;
  if (!set_options(call, request, transfer, now)) return failure(PrusaLinkError::TransportFailed);

  switch (curl_easy_perform(call.easy)) {
    case CURLE_OK:
      return taken.finish(HttpTransferEnd::complete);
    // Refused header lines and refused body chunks both arrive here; HttpTransfer knows whether
    // the consumer was the cause.
    case CURLE_WRITE_ERROR:
      return taken.finish(HttpTransferEnd::write_refused);
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_ABORTED_BY_CALLBACK:
      return taken.finish(HttpTransferEnd::timed_out);
    default:
      return taken.finish(HttpTransferEnd::failed);
  }
}

}  // namespace desktop
