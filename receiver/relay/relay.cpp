#include "receiver/relay/relay.h"

#include <utility>

#include "core/text/secure_wipe.h"
#include "receiver/relay/page_message.h"

namespace receiver {

void Relay::page_ready() {
  if (finished_ || ready_) return;
  ready_ = true;
  while (!held_.empty()) {
    std::string command = std::move(held_.front());
    held_.pop_front();
    ++in_flight_;
    host_.forward(std::move(command));
  }
  end_quietly_when_done();
}

void Relay::command(std::string text) {
  if (finished_) {
    tessaline::core::wipe_string(text);
    return;
  }
  if (!ready_) {
    held_.push_back(std::move(text));
    return;
  }
  ++in_flight_;
  host_.forward(std::move(text));
}

void Relay::input_ended() {
  if (finished_) return;
  input_ended_ = true;
  end_quietly_when_done();
}

void Relay::forwarded(bool ok) {
  if (finished_) return;
  if (in_flight_ > 0) --in_flight_;
  if (!ok) {
    fail();
    return;
  }
  end_quietly_when_done();
}

void Relay::page_message(std::optional<std::string> json) {
  if (finished_) return;
  if (!json) {
    fail();
    return;
  }
  const std::optional<std::string> line = page_message_line(std::move(*json));
  if (!line) {
    fail();
    return;
  }
  host_.write(*line);
}

void Relay::fail() {
  if (finished_) return;
  finished_ = true;
  for (std::string& command : held_) tessaline::core::wipe_string(command);
  held_.clear();
  host_.write(failure_line);
  host_.quit();
}

void Relay::end_quietly_when_done() {
  // Commands read before the end still reach the page, and what the page
  // answers while handling them still reaches the parent: the page's
  // messages arrive before the call that caused them returns.
  if (!input_ended_ || !held_.empty() || in_flight_ > 0) return;
  finished_ = true;
  host_.quit();
}

}  // namespace receiver
