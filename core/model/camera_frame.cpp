#include "core/model/camera_frame.h"

#include <utility>

namespace tessaline::core {

CameraFrame::CameraFrame(CameraFrameBlock* block, std::shared_ptr<const void> owner) noexcept
    : buffer_(block), owner_(std::move(owner)) {}

CameraFrame::CameraFrame(const CameraFrame& other) noexcept
    : buffer_(other.buffer_), owner_(other.owner_) {
  if (buffer_) buffer_->references.fetch_add(1, std::memory_order_seq_cst);
}

CameraFrame::CameraFrame(CameraFrame&& other) noexcept
    : buffer_(std::exchange(other.buffer_, nullptr)), owner_(std::move(other.owner_)) {}

CameraFrame& CameraFrame::operator=(const CameraFrame& other) noexcept {
  if (this == &other) return *this;
  // Take the new reference before dropping ours: both may name one block.
  if (other.buffer_) other.buffer_->references.fetch_add(1, std::memory_order_seq_cst);
  std::shared_ptr<const void> owner = other.owner_;
  CameraFrameBlock* block = other.buffer_;
  release();
  buffer_ = block;
  owner_ = std::move(owner);
  return *this;
}

CameraFrame& CameraFrame::operator=(CameraFrame&& other) noexcept {
  if (this == &other) return *this;
  release();
  buffer_ = std::exchange(other.buffer_, nullptr);
  owner_ = std::move(other.owner_);
  return *this;
}

CameraFrame::~CameraFrame() { release(); }

void CameraFrame::release() noexcept {
  // The storage reference goes first so that the release routine runs only
  // after this holder no longer points at the picture.
  owner_.reset();
  CameraFrameBlock* block = std::exchange(buffer_, nullptr);
  if (!block) return;
  if (block->references.fetch_sub(1, std::memory_order_seq_cst) == 1) {
    if (block->release) block->release(block->user_data);
    delete block;
  }
}

}  // namespace tessaline::core
