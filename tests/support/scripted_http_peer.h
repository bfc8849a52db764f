#pragma once
// A printer's HTTP side scripted path by path, handed to the HTTP printer
// clients and probes as their transport. Each path answers from its queue of
// replies (the last one repeats); a path with a query the script does not name
// answers as the bare path; anything else gets the fallback reply. Every
// request is kept, headers, range and deadline included, so a test sees
// exactly what left the code under test. The peer keeps its own clock, moved
// by each answer, so slow and silent printers can be scripted; a gate answers
// before the script for what a protocol checks itself (an API key, a Digest
// exchange).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/prusalink_http.h"

namespace scripted_http {

using tessaline::platform::PrusaLinkCancel;
using tessaline::platform::PrusaLinkError;
using tessaline::platform::PrusaLinkHttpRequest;
using tessaline::platform::PrusaLinkHttpResponse;

// One answer: what the transport hands back, and how long it takes to come.
struct Reply : PrusaLinkHttpResponse {
  // A constructor rather than member initialisers: GCC 12 at -O2 reports a
  // false "maybe uninitialized" for arrays of such aggregates.
  Reply(std::uint32_t status_ = 200, std::string body_ = "{}", PrusaLinkError error_ = PrusaLinkError::None,
        std::string encoding_ = {}) {
    http_status = status_;
    body = std::move(body_);
    error = error_;
    content_encoding = std::move(encoding_);
  }
  std::optional<std::uint64_t> takes_ms;  // how far it moves the clock; else the peer's ms_per_request
  bool silent = false;                    // see silent()
};

// A server that takes the request and never answers: the clock runs on to
// the request's deadline, where the transfer times out.
inline Reply silent() {
  Reply reply(0, "", PrusaLinkError::TimedOut);
  reply.silent = true;
  return reply;
}

// Answers a request before the script does; nothing lets it through.
using Gate = std::function<std::optional<Reply>(const PrusaLinkHttpRequest& request, const std::string& path)>;

class Peer final : public tessaline::platform::PrusaLinkHttpTransport {
 public:
  explicit Peer(std::string origin, Reply fallback = Reply(404, R"({"error":"not found"})"))
      : origin_(std::move(origin)), fallback_(std::move(fallback)) {}

  std::uint64_t now = 1000000;       // the clock the code under test is handed through clock()
  std::uint64_t ms_per_request = 0;  // how far an answer without its own time moves the clock
  std::function<void(const std::string& path)> during;  // runs while each request is on its way
  Gate gate;
  std::vector<PrusaLinkHttpRequest> requests;
  std::size_t sent_after_cancel = 0;  // requests whose cancel had already fired when they came

  std::function<std::uint64_t()> clock() {
    return [this] { return now; };
  }

  // The reply a path gives from now on.
  void set(const std::string& path, Reply reply) { replies_[path] = {std::move(reply)}; }
  // Replies given once each, in order; the last then repeats.
  void queue(const std::string& path, std::vector<Reply> replies) {
    replies_[path] = std::deque<Reply>(replies.begin(), replies.end());
  }
  // The path answers with the fallback again.
  void forget(const std::string& path) { replies_.erase(path); }

  PrusaLinkHttpResponse get(const PrusaLinkHttpRequest& request, const PrusaLinkCancel& cancel) override {
    requests.push_back(request);
    if (cancel && cancel()) ++sent_after_cancel;
    const std::string path = path_of(request.url);
    if (during) during(path);
    std::optional<Reply> gated;
    if (gate) gated = gate(request, path);
    const Reply reply = gated ? *gated : next_reply(path);
    if (reply.silent) {
      now = std::max(now, request.deadline_ms);
    } else {
      now += reply.takes_ms.value_or(ms_per_request);
    }
    return reply;
  }

  // The path (with its query) of each request so far.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const PrusaLinkHttpRequest& request : requests) out.push_back(path_of(request.url));
    return out;
  }
  // The same, since the last call.
  std::vector<std::string> take_paths() {
    std::vector<std::string> out = paths();
    requests.clear();
    return out;
  }

 private:
  // A URL outside the origin keeps a mark, so that it never matches the script
  // and shows in the paths a test compares.
  std::string path_of(const std::string& url) const {
    return url.rfind(origin_, 0) == 0 ? url.substr(origin_.size()) : "<elsewhere>" + url;
  }

  Reply next_reply(const std::string& path) {
    auto found = replies_.find(path);
    if (found == replies_.end()) found = replies_.find(path.substr(0, path.find('?')));
    if (found == replies_.end() || found->second.empty()) return fallback_;
    Reply reply = found->second.front();
    if (found->second.size() > 1) found->second.pop_front();
    return reply;
  }

  std::string origin_;
  Reply fallback_;
  std::map<std::string, std::deque<Reply>> replies_;
};

}  // namespace scripted_http
