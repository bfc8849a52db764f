/*
 * Queues message texts and sends them in batches, one outstanding at a time. A push or a finished
 * batch runs the flush loop, and a finished batch also reports room.
 */
#include "app/controller/page_outbox.h"

#include "core/text/secure_wipe.h"

namespace app {

std::shared_ptr<PageOutbox> PageOutbox::create(Send send, std::function<void()> on_room) {
  return std::shared_ptr<PageOutbox>(new PageOutbox(std::move(send), std::move(on_room)));
}

PageOutbox::PageOutbox(Send send, std::function<void()> on_room)
    : send_(std::move(send)), on_room_(std::move(on_room)) {}

PageOutbox::~PageOutbox() { clear(); }

void PageOutbox::push(std::string json) {
  bytes_ += json.size();
  waiting_.push_back(std::move(json));
  flush();
}

void PageOutbox::clear() {
  for (std::string& json : waiting_) tessaline::core::wipe_string(json);
  waiting_.clear();
  bytes_ = 0;
}

void PageOutbox::flush() {
  if (flushing_) return;
  flushing_ = true;
  while (!sending_ && !waiting_.empty()) {
    std::vector<std::string> batch;
    std::size_t bytes = 0;
    // The first message is taken whatever its size, so a 3 MiB text goes alone. Testing bytes <
    // batch_bytes first keeps the subtraction from wrapping.
    while (!waiting_.empty() && batch.size() < batch_messages &&
           (batch.empty() || (bytes < batch_bytes && waiting_.front().size() <= batch_bytes - bytes))) {
      bytes += waiting_.front().size();
      batch.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    bytes_ -= bytes;
    // Set before the call, because send_ may finish at once and sent() then clears it; the nested
    // flush() returns and this loop continues.
    sending_ = true;
    send_(batch, [weak = weak_from_this()] {
      if (const auto self = weak.lock()) self->sent();
    });
    for (std::string& json : batch) tessaline::core::wipe_string(json);
  }
  flushing_ = false;
}

void PageOutbox::sent() {
  sending_ = false;
  flush();
  if (on_room_ && has_room()) on_room_();
}

}  // namespace app
