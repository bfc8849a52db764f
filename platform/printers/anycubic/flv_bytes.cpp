/*
 * Grows one heap block through a pair of function pointers and tracks how much of it is filled.
 * The buffer owns that block: a move hands it over and leaves the source empty, and reset returns
 * it through release. Appending relies on size staying within both capacity and limit, which holds
 * while only these methods change the fields.
 */
#include "platform/printers/anycubic/flv_bytes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace tessaline::platform::anycubic {
namespace {

constexpr std::uint64_t first_capacity = 256;

}  // namespace

void* flv_system_reallocate(void* block, std::uint64_t capacity) {
  if (capacity > std::numeric_limits<std::size_t>::max()) return nullptr;
  return std::realloc(block, static_cast<std::size_t>(capacity));
}

void flv_system_release(void* block) { std::free(block); }

FlvBytes::FlvBytes(FlvBytes&& other) noexcept
    : data(other.data),
      size(other.size),
      capacity(other.capacity),
      limit(other.limit),
      reallocate(other.reallocate),
      release(other.release) {
  other.data = nullptr;
  other.size = 0;
  other.capacity = 0;
}

FlvBytes& FlvBytes::operator=(FlvBytes&& other) noexcept {
  if (this == &other) return *this;
  // The old block must go first, while release is still the function that belongs to it.
  reset();
  data = other.data;
  size = other.size;
  capacity = other.capacity;
  limit = other.limit;
  reallocate = other.reallocate;
  release = other.release;
  other.data = nullptr;
  other.size = 0;
  other.capacity = 0;
  return *this;
}

bool FlvBytes::try_append(const void* src, std::uint64_t n) {
  // Comparing with limit - size cannot wrap, whereas size + n could; past this check the sum is at
  // most limit.
  if (n > limit - size || (src == nullptr && n > 0)) return false;
  if (n == 0) return true;
  if (size + n > capacity) {
    std::uint64_t candidate = 0;
    // Jumping to limit here keeps the doubling below from overflowing. With a limit of 1000, small
    // appends grow the block to 256, 512 and then 1000, because 512 is more than 500.
    if (capacity > limit / 2) {
      candidate = limit;
    } else {
      candidate = capacity <= first_capacity / 2 ? first_capacity : 2 * capacity;
    }
    const std::uint64_t grown = std::min(limit, std::max(candidate, size + n));
    void* block = reallocate != nullptr ? reallocate(data, grown) : nullptr;
    if (block == nullptr) return false;
    data = static_cast<std::uint8_t*>(block);
    capacity = grown;
  }
  std::memcpy(data + size, src, static_cast<std::size_t>(n));
  size += n;
  return true;
}

void FlvBytes::reset() {
  if (data != nullptr && release != nullptr) release(data);
  data = nullptr;
  size = 0;
  capacity = 0;
}

}  // namespace tessaline::platform::anycubic
