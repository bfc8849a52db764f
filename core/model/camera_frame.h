#pragma once
// A camera picture shared between holders without copying its bytes. The
// frame block is counted so that the camera code that made the picture learns,
// through its release routine, when the last holder let go.
#include <atomic>
#include <cstdint>
#include <memory>

namespace tessaline::core {

struct CameraFrameBlock {
  std::atomic<std::uint32_t> references{1};
  void* user_data = nullptr;
  std::uintptr_t reserved = 0;  // belongs to the camera code that made the block
  void (*release)(void* user_data) = nullptr;
};

class CameraFrame {
 public:
  CameraFrame() = default;
  // Adopts one reference of `block`, which must come from `new`; the block
  // is deleted when its count falls to zero.
  CameraFrame(CameraFrameBlock* block, std::shared_ptr<const void> owner) noexcept;
  CameraFrame(const CameraFrame& other) noexcept;
  CameraFrame(CameraFrame&& other) noexcept;
  CameraFrame& operator=(const CameraFrame& other) noexcept;
  CameraFrame& operator=(CameraFrame&& other) noexcept;
  ~CameraFrame();

  CameraFrameBlock* buffer() const noexcept { return buffer_; }
  const std::shared_ptr<const void>& owner() const noexcept { return owner_; }
  bool empty() const noexcept { return buffer_ == nullptr && !owner_; }

 private:
  void release() noexcept;

  CameraFrameBlock* buffer_ = nullptr;
  std::shared_ptr<const void> owner_;
};

}  // namespace tessaline::core
