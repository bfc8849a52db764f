#pragma once
// Cuts the bytes a child writes into lines: one reader's framing, kept free
// of I/O so that every split and limit is tested on its own.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace app {

class LineSplitter {
 public:
  // Longest line (line feed not counted), and longest unfinished tail.
  static constexpr std::size_t max_line_bytes = 8388608;

  enum class Fed {
    more,      // every complete line was taken; waiting for more bytes
    overlong,  // a line, or the unfinished tail, is longer than max_line_bytes
    stopped,   // the line handler refused a line
  };

  // Takes the next bytes and hands each complete line, without its line
  // feed, to on_line in order; on_line returns false to stop. Each byte is
  // searched for a line feed once, however the lines are split over calls.
  // After anything but `more` the splitter must not be fed again.
  Fed feed(std::string_view bytes, const std::function<bool(std::string_view)>& on_line);

  // Bytes after the last line feed: an unfinished line.
  std::size_t pending() const { return pending_.size(); }

 private:
  std::string pending_;
  std::size_t searched_ = 0;  // bytes of pending_ already known to hold no line feed
};

}  // namespace app
