#include "app/cloud/curl_cloud_transport.h"

#include <curl/curl.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/text/ascii_text.h"
#include "core/text/secure_wipe.h"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
  std::string body;
  bool refused = false;
  const std::atomic<bool>* cancelled = nullptr;
  // For a request limited by stalling: no byte may stand still for longer.
  std::optional<std::chrono::milliseconds> stall_limit;
  curl_off_t moved = 0;  // bytes sent and received so far
  Clock::time_point last_moved = Clock::now();
};

bool starts_with_name(std::string_view line, std::string_view name) {
  return line.size() >= name.size() && tessaline::core::ascii_equal_ignoring_case(line.substr(0, name.size()), name);
}

// An announced length above the cap refuses the reply before its body is read.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.last_moved = Clock::now();  // a header line is progress too
  std::string_view line(data, size * count);
  constexpr std::string_view length_header = "content-length:";
  if (starts_with_name(line, length_header)) {
    line.remove_prefix(length_header.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t announced = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), announced);
    (void)end;
    if (error == std::errc::result_out_of_range || (error == std::errc() && announced > max_cloud_reply_bytes)) {
      transfer.refused = true;
      return 0;
    }
  }
  return size * count;
}

// The body is counted as it comes, so an endless reply ends at the cap.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (transfer.body.size() + n > max_cloud_reply_bytes) {
    transfer.refused = true;
    return 0;
  }
  transfer.body.append(data, n);
  return n;
}

// Called while bytes move and about once a second while none do; a non-zero
// answer ends the transfer.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.cancelled->load()) return 1;
  if (!transfer.stall_limit) return 0;
  const Clock::time_point now = Clock::now();
  if (received + sent != transfer.moved) {
    transfer.moved = received + sent;
    transfer.last_moved = now;
    return 0;
  }
  return now - transfer.last_moved >= *transfer.stall_limit ? 1 : 0;
}

// Header lines are built here so that each can be wiped before curl frees it.
curl_slist* header_list(const CloudRequest& request) {
  curl_slist* list = nullptr;
  const auto add = [&list](const std::string& line) {
    curl_slist* longer = curl_slist_append(list, line.c_str());
    if (longer != nullptr) list = longer;
    return longer != nullptr;
  };
  for (const auto& [name, value] : request.headers) {
    std::string line;
    line.reserve(name.size() + value.size() + 2);
    line.append(name).append(": ").append(value);
    const bool added = add(line);
    tessaline::core::wipe_string(line);
    if (!added) return list;
  }
  // No "Expect: 100-continue" pause before a large upload.
  if (request.post) add("Expect:");
  return list;
}

void release_headers(curl_slist* list) {
  for (curl_slist* item = list; item != nullptr; item = item->next) {
    tessaline::core::wipe_bytes(item->data, std::strlen(item->data));
  }
  curl_slist_free_all(list);
}

void configure(CURL* curl, const CloudRequest& request, curl_slist* headers, Transfer& transfer) {
  const auto milliseconds = static_cast<long>(request.timeout.count());
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // An empty proxy turns off every proxy variable of the environment: the
  // session goes to the origin and nowhere else.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // An upload's length follows the user's uplink (128 MiB take over 17
  // minutes at 1 Mbit/s): it is bounded by stalling, not by its duration.
  if (request.limit == CloudLimit::whole) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, milliseconds);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, milliseconds);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (request.post) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
}

}  // namespace

CloudResponse fetch_with_curl(CloudRequest& request, const std::atomic<bool>& cancelled) {
  CloudResponse response;
  Transfer transfer;
  transfer.cancelled = &cancelled;
  if (request.limit == CloudLimit::stalled) transfer.stall_limit = request.timeout;
  CURL* curl = curl_easy_init();
  curl_slist* headers = header_list(request);
  wipe_request_secrets(request);
  if (curl == nullptr) {
    release_headers(headers);
    return response;
  }
  configure(curl, request, headers, transfer);
  const CURLcode code = curl_easy_perform(curl);
  release_headers(headers);

  const char* effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  const std::optional<std::string> final_url =
      effective == nullptr ? std::nullopt : std::optional<std::string>(effective);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);

  if (cancelled.load()) {
    response.outcome = CloudFetch::cancelled;
  } else if (transfer.refused) {
    response.outcome = CloudFetch::refused;
  } else if (code != CURLE_OK) {
    response.outcome = CloudFetch::transport_failed;
  } else if (final_url != request.url) {
    response.outcome = CloudFetch::refused;
  } else {
    response.outcome = CloudFetch::answered;
    response.status = status;
    response.body = std::move(transfer.body);
  }
  return response;
}

CurlCloudTransport::CurlCloudTransport(std::shared_ptr<MainQueue> queue)
    : queue_(std::move(queue)), cancelled_(std::make_shared<std::atomic<bool>>(false)) {
  // Once, before any worker thread may call into libcurl.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlCloudTransport::~CurlCloudTransport() {
  cancelled_->store(true);
  for (Worker& worker : workers_) worker.thread.join();
}

void CurlCloudTransport::join_finished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->finished->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void CurlCloudTransport::perform(CloudRequest request, std::function<void(CloudResponse)> done) {
  join_finished();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto held = std::make_shared<CloudRequest>(std::move(request));
  const auto work = [queue = queue_, cancelled = cancelled_, finished, held, done] {
    auto response = std::make_shared<CloudResponse>(fetch_with_curl(*held, *cancelled));
    held->body.clear();
    held->body.shrink_to_fit();
    queue->now([cancelled, response, done] {
      if (!cancelled->load()) done(std::move(*response));
    });
    finished->store(true);
  };
  try {
    workers_.push_back({std::thread(work), finished});
  } catch (const std::system_error&) {
    wipe_request_secrets(*held);
    queue_->now([done] { done(CloudResponse{}); });
  }
}

}  // namespace app
