/*
 * Drives Relay through its events and checks what it asks of a recording host: forwarding a
 * command, writing a line or quitting. Commands wait until the page is ready and then go out in
 * order. After the input ends, the relay quits quietly once each forwarded command has been
 * reported back. A loss instead writes one failure line and quits, and after either ending later
 * events have no effect.
 */
#include "receiver/relay/relay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "receiver/relay/page_message.h"

using receiver::Relay;

namespace {

// Records what the relay asked of the program, in order.
struct RecordingHost : receiver::RelayHost {
  std::vector<std::string> forwarded;
  std::vector<std::string> written;
  // A count rather than a flag, so that a second quit request shows up.
  int quits = 0;

  void forward(std::string command) override { forwarded.push_back(std::move(command)); }
  void write(std::string_view line) override { written.emplace_back(line); }
  void quit() override { ++quits; }
};

const std::string failure(receiver::failure_line);

}  // namespace

TEST(Relay, CommandsWaitForThePageThenGoInOrder) {
  RecordingHost host;
  Relay relay(host);
  relay.command("1");
  relay.command("2");
  EXPECT_TRUE(host.forwarded.empty());
  relay.page_ready();
  relay.command("3");
  EXPECT_EQ(host.forwarded, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(host.quits, 0);
}

TEST(Relay, EndOfInputEndsQuietlyOnceEveryCommandReturned) {
  struct Case {
    const char* name;
    bool ready_first;
    int commands;
  };
  const Case cases[] = {
      {"nothing read, page not loaded yet", false, 0},
      {"nothing read, page loaded", true, 0},
      {"commands waiting for the page", false, 2},
      {"commands in the page", true, 2},
  };
  // The same steps run with the page ready before or after the commands, since the end of input
  // must wait for both queued and forwarded ones.
  for (const Case& c : cases) {
    RecordingHost host;
    Relay relay(host);
    if (c.ready_first) relay.page_ready();
    for (int i = 0; i < c.commands; ++i) relay.command(std::to_string(i));
    relay.input_ended();
    // With nothing outstanding the relay quits inside input_ended, even if the page never became
    // ready.
    if (c.commands == 0) {
      EXPECT_EQ(host.quits, 1) << c.name;
      EXPECT_TRUE(host.written.empty()) << c.name;
      continue;
    }
    EXPECT_EQ(host.quits, 0) << c.name;
    // For the cases that were ready from the start this is a second call, and the size check below
    // shows that it forwards nothing twice.
    relay.page_ready();
    ASSERT_EQ(host.forwarded.size(), static_cast<std::size_t>(c.commands)) << c.name;
    // What the page says while handling them still reaches the parent.
    relay.page_message(std::string(R"({"type":"echo"})"));
    for (int i = 0; i < c.commands; ++i) {
      // Checked before each return: with two commands, the count is still 0 after the first comes
      // back and becomes 1 after the second.
      EXPECT_EQ(host.quits, 0) << c.name;
      relay.forwarded(true);
    }
    EXPECT_EQ(host.quits, 1) << c.name;
    // The echo is written with a line feed added, and no failure line follows it.
    EXPECT_EQ(host.written, std::vector<std::string>{"{\"type\":\"echo\"}\n"}) << c.name;
    EXPECT_TRUE(relay.finished()) << c.name;
  }
}

TEST(Relay, EveryLossGivesOneFailureLineAndTheEnd) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*lose)(Relay&);
  };
  const Case cases[] = {
      {"page lost", [](Relay& r) { r.fail(); }},
      {"forwarding failed", [](Relay& r) { r.forwarded(false); }},
      {"message broke a rule", [](Relay& r) { r.page_message(std::nullopt); }},
      {"message not an object", [](Relay& r) { r.page_message(std::string("\"text\"")); }},
      {"message too long",
       [](Relay& r) { r.page_message("{\"a\":\"" + std::string(receiver::max_page_message_bytes, 'x') + "\"}"); }},
  };
  for (const Case& c : cases) {
    RecordingHost host;
    Relay relay(host);
    relay.page_ready();
    // The page is ready, so this command is forwarded at once. It is the single entry that the
    // later size check expects, and "2" must not join it.
    relay.command("1");
    c.lose(relay);
    EXPECT_EQ(host.written, std::vector<std::string>{failure}) << c.name;
    EXPECT_EQ(host.quits, 1) << c.name;
    // Whatever else happens, nothing more is written or forwarded.
    relay.fail();
    relay.forwarded(false);
    relay.page_message(std::string(R"({"type":"late"})"));
    relay.command("2");
    relay.input_ended();
    EXPECT_EQ(host.written.size(), 1u) << c.name;
    EXPECT_EQ(host.forwarded.size(), 1u) << c.name;
    EXPECT_EQ(host.quits, 1) << c.name;
  }
}

TEST(Relay, LossWhileCommandsWaitForThePageForwardsNone) {
  RecordingHost host;
  Relay relay(host);
  relay.command("1");
  relay.fail();
  // The loss has ended the relay, so a page that becomes ready afterwards must not release the
  // waiting command.
  relay.page_ready();
  EXPECT_TRUE(host.forwarded.empty());
  EXPECT_EQ(host.written, std::vector<std::string>{failure});
}

TEST(Relay, QuietEndWritesNothingMore) {
  RecordingHost host;
  Relay relay(host);
  relay.page_ready();
  relay.input_ended();
  relay.page_message(std::string(R"({"type":"late"})"));
  // Even a loss writes no failure line now: the quiet end came first and decides the outcome.
  relay.fail();
  EXPECT_TRUE(host.written.empty());
  EXPECT_EQ(host.quits, 1);
}
