#pragma once
// The cloud transport over libcurl, one worker thread per request. Only
// HTTPS, the system's CA bundle with full verification, no proxy whatever
// the environment says, no cookie engine, no redirect, no cache; the reply
// is refused when its announced length or its counted body passes
// max_cloud_reply_bytes.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "app/cloud/cloud_transport.h"
#include "app/queue/main_queue.h"

namespace app {

// One request, carried out on the calling thread until it ends or cancelled
// turns true. Header values of the request are wiped afterwards.
CloudResponse fetch_with_curl(CloudRequest& request, const std::atomic<bool>& cancelled);

class CurlCloudTransport : public CloudTransport {
 public:
  explicit CurlCloudTransport(std::shared_ptr<MainQueue> queue);
  // Cancels every outstanding request and waits for its thread; their
  // answers are never delivered.
  ~CurlCloudTransport() override;
  CurlCloudTransport(const CurlCloudTransport&) = delete;
  CurlCloudTransport& operator=(const CurlCloudTransport&) = delete;

  void perform(CloudRequest request, std::function<void(CloudResponse)> done) override;

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void join_finished();

  std::shared_ptr<MainQueue> queue_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
  std::vector<Worker> workers_;  // touched on the main thread only
};

}  // namespace app
