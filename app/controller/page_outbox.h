#pragma once
// What the app has for the page, on its way there. The page takes the app's
// messages in batches, one batch at a time: the next batch goes only once
// the page has run the one before, so the web engine never holds more than
// one batch of the app's. What waits here is kept small by the producers:
// the scan relay takes the next message of a child only while has_room()
// holds, and is told through on_room when it holds again.
//
// Everything runs on the main thread.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace app {

class PageOutbox : public std::enable_shared_from_this<PageOutbox> {
 public:
  using Done = std::function<void()>;
  // Hands one batch (compact JSON texts, in order) to the page; done is
  // called once the page has run it or could not take it, at once or later.
  using Send = std::function<void(const std::vector<std::string>& batch, Done done)>;

  // Room is left while fewer messages and bytes than these wait.
  static constexpr std::size_t room_messages = 1024;
  static constexpr std::size_t room_bytes = 4 * 1024 * 1024;
  // One batch takes at most this many messages and bytes (but always one).
  static constexpr std::size_t batch_messages = 256;
  static constexpr std::size_t batch_bytes = 1024 * 1024;

  static std::shared_ptr<PageOutbox> create(Send send, std::function<void()> on_room);
  // What still waits may hold a secret: it is wiped.
  ~PageOutbox();
  PageOutbox(const PageOutbox&) = delete;
  PageOutbox& operator=(const PageOutbox&) = delete;

  // Adds one message's text; it goes at once when no batch is with the page.
  void push(std::string json);
  bool has_room() const { return waiting_.size() < room_messages && bytes_ < room_bytes; }
  // Wipes and drops what waits; a batch with the page finishes on its own.
  void clear();

  std::size_t waiting() const { return waiting_.size(); }
  bool sending() const { return sending_; }

 private:
  PageOutbox(Send send, std::function<void()> on_room);
  void flush();
  void sent();

  const Send send_;
  const std::function<void()> on_room_;
  std::deque<std::string> waiting_;
  std::size_t bytes_ = 0;
  bool sending_ = false;   // a batch is with the page
  bool flushing_ = false;  // flush() runs: a batch done at once lets its loop go on
};

}  // namespace app
