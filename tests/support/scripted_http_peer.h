#pragma once
// A printer's HTTP API scripted path by path for the HTTP client tests, on a
// clock the test owns. Each path answers from its queue of replies (the last
// one repeats); unknown paths get 404. Every request is kept for the test to
// read back.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/prusalink_http.h"

namespace scripted_http {

using tessaline::platform::PrusaLinkError;
using tessaline::platform::PrusaLinkHttpRequest;
using tessaline::platform::PrusaLinkHttpResponse;

struct Reply {
  // A constructor rather than member initialisers: GCC 12 at -O2 reports a
  // false "maybe uninitialized" for arrays of such aggregates.
  Reply(std::uint32_t status_ = 200, std::string body_ = "{}", PrusaLinkError error_ = PrusaLinkError::None,
        std::string encoding_ = {})
      : status(status_), body(std::move(body_)), error(error_), encoding(std::move(encoding_)) {}
  std::uint32_t status;
  std::string body;
  PrusaLinkError error;
  std::string encoding;
};

class Printer final : public tessaline::platform::PrusaLinkHttpTransport {
 public:
  explicit Printer(std::string origin) : origin_(std::move(origin)) {}

  std::uint64_t now = 1000000;         // the clients' clock
  std::uint64_t ms_per_request = 0;    // how far each request moves the clock
  std::function<void()> during;        // runs inside every request, e.g. to fire a cancel
  std::vector<PrusaLinkHttpRequest> requests;

  std::function<std::uint64_t()> clock() {
    return [this] { return now; };
  }

  // The reply a path gives from now on.
  void set(const std::string& path, Reply reply) { replies_[path] = {std::move(reply)}; }
  // Replies given once each, in order; the last then repeats.
  void queue(const std::string& path, std::vector<Reply> replies) {
    replies_[path] = std::deque<Reply>(replies.begin(), replies.end());
  }

  PrusaLinkHttpResponse get(const PrusaLinkHttpRequest& request,
                            const tessaline::platform::PrusaLinkCancel&) override {
    requests.push_back(request);
    now += ms_per_request;
    if (during) during();
    PrusaLinkHttpResponse response;
    const std::string path = request.url.substr(0, origin_.size()) == origin_
                                 ? request.url.substr(origin_.size())
                                 : request.url;
    auto found = replies_.find(path);
    Reply reply{404, R"({"error":"not found"})"};
    if (found != replies_.end() && !found->second.empty()) {
      reply = found->second.front();
      if (found->second.size() > 1) found->second.pop_front();
    }
    response.error = reply.error;
    if (reply.error != PrusaLinkError::None) return response;
    response.http_status = reply.status;
    response.body = reply.body;
    response.content_encoding = reply.encoding;
    return response;
  }

  // The paths asked since the last call.
  std::vector<std::string> take_paths() {
    std::vector<std::string> paths;
    for (const PrusaLinkHttpRequest& request : requests) paths.push_back(request.url.substr(origin_.size()));
    requests.clear();
    return paths;
  }

 private:
  std::string origin_;
  std::map<std::string, std::deque<Reply>> replies_;
};

}  // namespace scripted_http
