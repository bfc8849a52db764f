/*
 * Passes messages from a reader thread to the main thread through a queue under one mutex; push
 * sleeps on room_ until pop has freed enough count and bytes.
 */
#include "app/process/message_channel.h"

namespace app {

MessageChannel::MessageChannel(std::size_t max_messages, std::size_t max_bytes)
    : max_messages_(max_messages == 0 ? 1 : max_messages), max_bytes_(max_bytes) {}

void MessageChannel::push(Message message, std::size_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Room for the whole line, unless nothing waits at all.
  room_.wait(lock, [&] {
    // Testing bytes_ against the limit first keeps the subtraction from wrapping, since an
    // oversized line let into an empty queue can lift bytes_ above it. With a limit of 100 and 90
    // held, 10 more fit and 11 wait.
    return waiting_.empty() || (waiting_.size() < max_messages_ && bytes_ <= max_bytes_ && bytes <= max_bytes_ - bytes_);
  });
  bytes_ += bytes;
  waiting_.emplace_back(std::move(message), bytes);
}

std::optional<Message> MessageChannel::pop() {
  std::optional<Message> message;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (waiting_.empty()) return std::nullopt;
    message = std::move(waiting_.front().first);
    bytes_ -= waiting_.front().second;
    waiting_.pop_front();
  }
  room_.notify_all();
  return message;
}

std::size_t MessageChannel::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.size();
}

std::size_t MessageChannel::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

}  // namespace app
