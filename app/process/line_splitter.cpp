/*
 * Joins incoming chunks in one buffer, hands out views of the complete lines and keeps the
 * unfinished tail for the next call.
 */
#include "app/process/line_splitter.h"

namespace app {

LineSplitter::Fed LineSplitter::feed(std::string_view bytes,
                                     const std::function<bool(std::string_view)>& on_line) {
  pending_.append(bytes);
  const std::string_view held(pending_);
  std::size_t start = 0;
  std::size_t feed_at = held.find('\n', searched_);
  while (feed_at != std::string_view::npos) {
    if (feed_at - start > max_line_bytes) return Fed::overlong;
    if (!on_line(held.substr(start, feed_at - start))) return Fed::stopped;
    start = feed_at + 1;
    feed_at = held.find('\n', start);
  }
  // The views given to on_line point into pending_, so taken lines are erased only after the loop.
  pending_.erase(0, start);
  if (pending_.size() > max_line_bytes) return Fed::overlong;
  searched_ = pending_.size();
  return Fed::more;
}

}  // namespace app
