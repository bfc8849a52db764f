#pragma once
// A bounded, growable byte buffer that carries its own allocator pair, so a
// caller (a test, a fuzzer) can make any allocation fail. Used by the FLV
// parser for everything it keeps. Pure.
#include <cstdint>

namespace tessaline::platform::anycubic {

// realloc semantics: null refuses, and the old block then stays valid.
using FlvReallocate = void* (*)(void* block, std::uint64_t capacity);
using FlvRelease = void (*)(void* block);

void* flv_system_reallocate(void* block, std::uint64_t capacity);
void flv_system_release(void* block);

struct FlvBytes {
  std::uint8_t* data = nullptr;  // null while nothing is allocated
  std::uint64_t size = 0;        // bytes in use
  std::uint64_t capacity = 0;    // bytes allocated
  std::uint64_t limit = 0;       // most bytes the buffer may ever hold
  FlvReallocate reallocate = flv_system_reallocate;
  FlvRelease release = flv_system_release;

  FlvBytes() = default;
  explicit FlvBytes(std::uint64_t byte_limit, FlvReallocate grow = flv_system_reallocate,
                    FlvRelease free = flv_system_release)
      : limit(byte_limit), reallocate(grow), release(free) {}
  ~FlvBytes() { reset(); }
  FlvBytes(const FlvBytes&) = delete;
  FlvBytes& operator=(const FlvBytes&) = delete;
  // Takes the storage; keeps its own limit and allocator pair from the source.
  FlvBytes(FlvBytes&& other) noexcept;
  FlvBytes& operator=(FlvBytes&& other) noexcept;

  // Appends n bytes from src. False, with the buffer unchanged, when they
  // would pass the limit, src is null with n > 0, or the allocator refuses.
  bool try_append(const void* src, std::uint64_t n);

  // Releases the storage: null data, size and capacity 0.
  void reset();
};

}  // namespace tessaline::platform::anycubic
