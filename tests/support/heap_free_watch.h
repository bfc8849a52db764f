#pragma once
// Looks into every heap block just before it is freed, while a watch lives,
// and counts the blocks that still held the watched text: a test can then
// prove that a secret was wiped before its storage went, whoever freed it
// (operator delete, free, a library). Only a sanitizer build can look
// (the sanitizer's free hook, weak here): elsewhere `available` is false.
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*)) __attribute__((weak));
std::size_t __sanitizer_get_allocated_size(const volatile void* p) __attribute__((weak));
}

namespace heap_test {

class HeapFreeWatch {
 public:
  static bool available() { return installed(); }

  // The text is copied before the watch begins, so the copy is not counted.
  // Watches nothing unless `available`.
  explicit HeapFreeWatch(std::string watched) : watched_(std::move(watched)) {
    if (installed()) current().store(this);
  }
  ~HeapFreeWatch() { current().store(nullptr); }
  HeapFreeWatch(const HeapFreeWatch&) = delete;
  HeapFreeWatch& operator=(const HeapFreeWatch&) = delete;

  // Blocks freed while still holding the watched text.
  int unwiped() const { return unwiped_.load(); }
  // Blocks freed at all while the watch lived.
  int freed() const { return freed_.load(); }

 private:
  static std::atomic<HeapFreeWatch*>& current() {
    static std::atomic<HeapFreeWatch*> watch{nullptr};
    return watch;
  }

  // The sanitizer keeps its hooks for the whole process: installed once,
  // they do nothing while no watch lives.
  static bool installed() {
    static const bool done = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                             __sanitizer_get_allocated_size != nullptr &&
                             __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
    return done;
  }

  static void on_malloc(const volatile void*, std::size_t) {}

  // Runs inside the allocator, before the block is released: no allocation here.
  static void on_free(const volatile void* block) {
    HeapFreeWatch* watch = current().load();
    if (watch == nullptr || block == nullptr) return;
    const std::size_t size = __sanitizer_get_allocated_size(block);
    const std::string_view bytes(const_cast<const char*>(static_cast<const volatile char*>(block)), size);
    watch->freed_.fetch_add(1);
    if (bytes.find(watch->watched_) != std::string_view::npos) watch->unwiped_.fetch_add(1);
  }

  std::string watched_;
  std::atomic<int> unwiped_{0};
  std::atomic<int> freed_{0};
};

}  // namespace heap_test
