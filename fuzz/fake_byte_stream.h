#pragma once
// A byte stream in memory for the targets that drive a framing layer
// (WebSocket, MQTT) as the engine does: what the peer sends comes out of
// read_some in pieces of a chosen pattern, what the layer writes is kept, and
// once everything has been read the stream either waits in vain (a time-out,
// the stream stays open) or reports the peer gone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/net/stream/byte_stream.h"

namespace fuzz {

class FakeByteStream final : public desktop::ByteStream {
 public:
  // `piece` bytes at most per read: 1, 2, ..., piece, 1, ... (0: as much as
  // the caller's buffer takes). `ends_closed`: after the last byte the peer
  // is gone rather than silent.
  FakeByteStream(std::string inbound, std::size_t piece, bool ends_closed)
      : inbound_(std::move(inbound)), piece_(piece), ends_closed_(ends_closed) {}

  // Called once, before the first read, with what was written so far: lets
  // a peer answer what the client sent (a handshake key, say).
  void on_first_read(std::function<void(const std::string& written, std::string& inbound)> answer) {
    answer_ = std::move(answer);
  }

  desktop::StreamError connect(const desktop::Endpoint&, std::uint64_t) override {
    open_ = true;
    ++connects_;
    return desktop::StreamError::none;
  }

  desktop::StreamRead read_some(std::span<char> buffer, std::uint64_t) override {
    ++reads_;
    if (!open_) return {desktop::StreamError::closed, 0};
    if (answer_) {
      answer_(written_, inbound_);
      answer_ = nullptr;
    }
    if (offset_ == inbound_.size() || buffer.empty()) {
      return {ends_closed_ ? desktop::StreamError::closed : desktop::StreamError::timed_out, 0};
    }
    std::size_t take = std::min(buffer.size(), inbound_.size() - offset_);
    if (piece_ != 0) {
      take = std::min(take, next_piece_);
      next_piece_ = next_piece_ % piece_ + 1;
    }
    std::copy_n(inbound_.data() + offset_, take, buffer.data());
    offset_ += take;
    return {desktop::StreamError::none, take};
  }

  desktop::StreamError write_all(std::string_view bytes, std::uint64_t) override {
    if (!open_) return desktop::StreamError::closed;
    written_.append(bytes);
    return desktop::StreamError::none;
  }

  void close() override {
    if (open_) ++closes_;
    open_ = false;
  }
  bool is_open() const override { return open_; }
  bool has_buffered_bytes() const override { return false; }

  const std::string& written() const { return written_; }
  const std::string& inbound() const { return inbound_; }
  std::size_t delivered() const { return offset_; }
  int reads() const { return reads_; }
  int closes() const { return closes_; }
  int connects() const { return connects_; }

 private:
  std::string inbound_;
  std::size_t piece_;
  bool ends_closed_;
  std::function<void(const std::string&, std::string&)> answer_;
  std::size_t offset_ = 0;
  std::size_t next_piece_ = 1;
  std::string written_;
  bool open_ = false;
  int reads_ = 0;
  int closes_ = 0;
  int connects_ = 0;
};

}  // namespace fuzz
