#pragma once
// Sees every block cJSON allocates and frees while a watch lives, and keeps
// each freed block that still held the watched text: a test can then prove
// that a tree was wiped before it went, whatever released it.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace json_test {

class CjsonFreeWatch {
 public:
  explicit CjsonFreeWatch(std::string watched) : watched_(std::move(watched)) {
    current() = this;
    cJSON_Hooks hooks{watching_malloc, watching_free};
    cJSON_InitHooks(&hooks);
  }
  ~CjsonFreeWatch() {
    cJSON_InitHooks(nullptr);
    current() = nullptr;
  }
  CjsonFreeWatch(const CjsonFreeWatch&) = delete;
  CjsonFreeWatch& operator=(const CjsonFreeWatch&) = delete;

  // Blocks freed while still holding the watched text.
  const std::vector<std::string>& unwiped() const { return unwiped_; }
  // True when every block allocated under the watch has been freed.
  bool all_freed() const { return live_.empty(); }
  // The first unwiped block, for a failure message.
  std::string first_unwiped() const { return unwiped_.empty() ? std::string() : unwiped_.front(); }

 private:
  static CjsonFreeWatch*& current() {
    static CjsonFreeWatch* watch = nullptr;
    return watch;
  }

  static void* watching_malloc(std::size_t size) {
    void* p = std::malloc(size);
    if (p != nullptr) current()->live_[p] = size;
    return p;
  }

  static void watching_free(void* p) {
    CjsonFreeWatch& watch = *current();
    const auto it = watch.live_.find(p);
    if (it != watch.live_.end()) {
      const std::string_view block(static_cast<const char*>(p), it->second);
      if (block.find(watch.watched_) != std::string_view::npos) watch.unwiped_.emplace_back(block);
      watch.live_.erase(it);
    }
    std::free(p);
  }

  std::string watched_;
  std::map<void*, std::size_t> live_;
  std::vector<std::string> unwiped_;
};

}  // namespace json_test
