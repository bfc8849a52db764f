// The app's messages on their way to the page: batches of bounded size, one
// batch with the page at a time, and room told to the producers again.
#include "app/controller/page_outbox.h"

#include <gtest/gtest.h>

#include <deque>

using app::PageOutbox;

namespace {

// A page that runs a batch only when the test says so.
struct SlowPage {
  std::vector<std::vector<std::string>> batches;
  std::deque<PageOutbox::Done> unrun;
  int rooms = 0;
  std::shared_ptr<PageOutbox> outbox = PageOutbox::create(
      [this](const std::vector<std::string>& batch, PageOutbox::Done done) {
        batches.push_back(batch);
        unrun.push_back(std::move(done));
      },
      [this] { ++rooms; });

  void run_batch() {
    ASSERT_FALSE(unrun.empty());
    PageOutbox::Done done = std::move(unrun.front());
    unrun.pop_front();
    done();
  }
  void run_all() {
    while (!unrun.empty()) run_batch();
  }
};

std::string text(std::size_t bytes, char fill = 'x') { return std::string(bytes, fill); }

}  // namespace

TEST(PageOutbox, OneBatchAtATimeBoundedByCountAndBytes) {
  constexpr std::size_t kib = 1024;
  struct Case {
    const char* why;
    std::vector<std::size_t> pushed;   // bytes of each message
    std::vector<std::size_t> batches;  // messages in each batch, in order
  };
  const Case cases[] = {
      // The first goes at once, alone; the rest wait for it.
      {"count", std::vector<std::size_t>(600, 10), {1, 256, 256, 87}},
      {"bytes", std::vector<std::size_t>(8, 300 * kib), {1, 3, 3, 1}},
      {"an overlong message goes alone", {10, 2048 * kib, 10, 10}, {1, 1, 2}},
      {"a batch ends where the next message would pass the bytes", {10, 1000 * kib, 24 * kib, 1}, {1, 2, 1}},
  };
  for (const Case& c : cases) {
    SlowPage page;
    std::vector<std::string> pushed;
    for (std::size_t i = 0; i < c.pushed.size(); ++i) {
      pushed.push_back(text(c.pushed[i], static_cast<char>('a' + i % 26)));
      page.outbox->push(pushed.back());
      EXPECT_EQ(page.unrun.size(), 1u) << c.why;  // never more than one batch with the page
    }
    page.run_all();
    std::vector<std::size_t> sizes;
    std::vector<std::string> arrived;
    for (const auto& batch : page.batches) {
      sizes.push_back(batch.size());
      arrived.insert(arrived.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(sizes, c.batches) << c.why;
    EXPECT_EQ(arrived, pushed) << c.why;
    EXPECT_EQ(page.outbox->waiting(), 0u) << c.why;
    EXPECT_FALSE(page.outbox->sending()) << c.why;
  }
}

TEST(PageOutbox, RoomIsLostWhenFullAndToldWhenTheQueueShrinks) {
  struct Case {
    const char* why;
    std::size_t count;
    std::size_t bytes;
  };
  const Case cases[] = {
      {"count", PageOutbox::room_messages, 10},
      {"bytes", 4, PageOutbox::room_bytes / 4},
  };
  for (const Case& c : cases) {
    SlowPage page;
    page.outbox->push("first");  // with the page from now on
    for (std::size_t i = 0; i + 1 < c.count; ++i) page.outbox->push(text(c.bytes));
    EXPECT_TRUE(page.outbox->has_room()) << c.why;
    page.outbox->push(text(c.bytes));
    EXPECT_FALSE(page.outbox->has_room()) << c.why;
    EXPECT_EQ(page.rooms, 0) << c.why;
    page.run_batch();
    EXPECT_TRUE(page.outbox->has_room()) << c.why;
    EXPECT_EQ(page.rooms, 1) << c.why;
  }
}

TEST(PageOutbox, PageThatAnswersAtOnceGetsEveryMessageInOrder) {
  std::vector<std::string> arrived;
  const auto outbox = PageOutbox::create(
      [&arrived](const std::vector<std::string>& batch, PageOutbox::Done done) {
        arrived.insert(arrived.end(), batch.begin(), batch.end());
        done();
      },
      nullptr);
  for (int i = 0; i < 5000; ++i) outbox->push(std::to_string(i));
  ASSERT_EQ(arrived.size(), 5000u);
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(arrived[static_cast<std::size_t>(i)], std::to_string(i));
  EXPECT_FALSE(outbox->sending());
}

TEST(PageOutbox, ClearDropsWhatWaitsAndALateAnswerIsHarmless) {
  SlowPage page;
  page.outbox->push("with the page");
  page.outbox->push("waits");
  page.outbox->clear();
  EXPECT_EQ(page.outbox->waiting(), 0u);
  page.run_batch();
  EXPECT_EQ(page.batches.size(), 1u);
  page.outbox->push("after");
  page.outbox.reset();  // the window's answer may come after the outbox is gone
  page.run_all();
  EXPECT_EQ(page.batches.size(), 2u);
}
