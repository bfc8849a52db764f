/*
 * Splits a byte stream into lines wherever the chunks happen to break. A line that lies within one
 * chunk is passed on as a view, without copying; one that spans chunks is gathered in pending_ and
 * wiped once handled. Both ways, and the last line, go through take, which applies the exact
 * limit.
 */
#include "receiver/relay/input_lines.h"

#include "core/text/secure_wipe.h"

namespace receiver {

InputLines::InputLines(std::size_t max_line_bytes) : max_line_bytes_(max_line_bytes) {}

InputLines::~InputLines() { tessaline::core::wipe_string(pending_); }

InputLines::Fed InputLines::take(std::string_view line,
                                 const std::function<bool(std::string_view)>& on_line) const {
  if (line.size() > max_line_bytes_) return Fed::overlong;
  return on_line(line) ? Fed::more : Fed::stopped;
}

InputLines::Fed InputLines::feed(std::string_view bytes,
                                 const std::function<bool(std::string_view)>& on_line) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      // One byte beyond the limit may still be the carriage return of a
      // CR LF; a second cannot.
      if (pending_.size() + bytes.size() > max_line_bytes_ + 1) return Fed::overlong;
      pending_.append(bytes);
      return Fed::more;
    }
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    Fed fed = Fed::more;
    if (pending_.empty()) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      fed = take(line, on_line);
    } else {
      // With a limit of 5, pending "abcde\r" and an empty rest make 6 bytes, which pass here and
      // shrink to 5 below; "abcdef" also passes here but take finds it overlong.
      if (pending_.size() + line.size() > max_line_bytes_ + 1) return Fed::overlong;
      pending_.append(line);
      std::string_view joined = pending_;
      if (joined.back() == '\r') joined.remove_suffix(1);
      fed = take(joined, on_line);
      tessaline::core::wipe_string(pending_);
    }
    if (fed != Fed::more) return fed;
  }
  return Fed::more;
}

InputLines::Fed InputLines::finish(const std::function<bool(std::string_view)>& on_line) {
  if (pending_.empty()) return Fed::more;
  // A trailing carriage return is kept and counted here, since no line feed followed it.
  const Fed fed = take(pending_, on_line);
  tessaline::core::wipe_string(pending_);
  return fed;
}

}  // namespace receiver
