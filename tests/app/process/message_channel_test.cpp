// The bounded hand-over from a child's reader to the main thread: the
// reader waits while the channel is full, by count or by bytes.
#include "app/process/message_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using app::Message;
using app::MessageChannel;
using namespace std::chrono_literals;

namespace {

Message numbered(int n) { return std::move(Message::of_type("progress").with_text("n", std::to_string(n))); }

// Whether the flag is set within the limit.
bool becomes_true(const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!flag && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return flag;
}

}  // namespace

TEST(MessageChannel, ReaderWaitsWhileFullByCountOrBytes) {
  struct Case {
    const char* why;
    std::size_t max_messages;
    std::size_t max_bytes;
    std::vector<std::size_t> taken;  // line bytes of the messages that go in at once
    std::size_t waiting_bytes;       // the next line, which must wait
  };
  const Case cases[] = {
      {"count", 3, 1000, {10, 10, 10}, 10},
      {"bytes", 100, 1000, {400, 400, 200}, 1},
      {"a line that does not fit the bytes left", 100, 1000, {400, 400}, 201},
      {"an overlong line waits for an empty channel", 100, 1000, {1}, 5000},
      {"an overlong line goes into an empty one", 100, 1000, {5000}, 1},
  };
  for (const Case& c : cases) {
    MessageChannel channel(c.max_messages, c.max_bytes);
    int n = 0;
    for (const std::size_t bytes : c.taken) channel.push(numbered(n++), bytes);
    ASSERT_EQ(channel.size(), c.taken.size()) << c.why;

    std::atomic<bool> pushed{false};
    std::thread reader([&] {
      channel.push(numbered(n), c.waiting_bytes);
      pushed = true;
    });
    EXPECT_FALSE(becomes_true(pushed, 150ms)) << c.why;
    // Room is made one message at a time, oldest first.
    std::vector<std::string> order;
    while (!pushed) {
      const std::optional<Message> message = channel.pop();
      ASSERT_TRUE(message) << c.why;
      order.push_back(message->text("n"));
      becomes_true(pushed, 100ms);
    }
    reader.join();
    while (const std::optional<Message> message = channel.pop()) order.push_back(message->text("n"));
    ASSERT_EQ(order.size(), c.taken.size() + 1) << c.why;
    for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], std::to_string(i)) << c.why;
    EXPECT_EQ(channel.size(), 0u) << c.why;
    EXPECT_EQ(channel.bytes(), 0u) << c.why;
  }
}
