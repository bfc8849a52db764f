#pragma once
// The messages a child's reader has cut from its output, on their way to
// the main thread. It is bounded, by count and by the bytes of their lines:
// when the app takes messages slower than a child writes them, the reader
// waits here, stops reading, the pipe fills and the child blocks in its
// own write. Nothing is dropped; the child is slowed to the app's pace.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "app/message/message.h"

namespace app {

class MessageChannel {
 public:
  static constexpr std::size_t default_max_messages = 1024;
  static constexpr std::size_t default_max_bytes = 4 * 1024 * 1024;

  explicit MessageChannel(std::size_t max_messages = default_max_messages,
                          std::size_t max_bytes = default_max_bytes);
  MessageChannel(const MessageChannel&) = delete;
  MessageChannel& operator=(const MessageChannel&) = delete;

  // The reader's side: adds a message whose line had `bytes` bytes, after
  // waiting while the channel is full. An empty channel takes any message,
  // however long its line (a line may be longer than the byte bound).
  void push(Message message, std::size_t bytes);

  // The main thread's side: the oldest message, or nothing when none waits.
  // Taking one makes room for a waiting reader.
  std::optional<Message> pop();

  std::size_t size() const;
  std::size_t bytes() const;

 private:
  const std::size_t max_messages_;
  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::deque<std::pair<Message, std::size_t>> waiting_;  // under mutex_
  std::size_t bytes_ = 0;                                // under mutex_
};

}  // namespace app
