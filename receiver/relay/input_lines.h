#pragma once
// Cuts standard input into command lines, kept free of I/O so that every
// split, line end and limit is tested on its own. A line ends at a line
// feed, or at a carriage return and line feed; the last line may end at the
// end of input instead.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace receiver {

class InputLines {
 public:
  // The longest line, its line end not counted.
  explicit InputLines(std::size_t max_line_bytes);
  ~InputLines();
  InputLines(const InputLines&) = delete;
  InputLines& operator=(const InputLines&) = delete;

  enum class Fed {
    more,      // every complete line was taken; waiting for more bytes
    overlong,  // a line, or the unfinished tail, is longer than the limit
    stopped,   // the line handler refused a line
  };

  // Hands each complete line, without its line end, to on_line in order;
  // on_line returns false to stop. An unfinished tail that can no longer
  // become a line within the limit ends reading at once, so a parent that
  // never sends a line feed cannot make the reader hold more than the limit.
  // After anything but `more` the splitter must not be fed again.
  Fed feed(std::string_view bytes, const std::function<bool(std::string_view)>& on_line);

  // End of input: hands over the unfinished last line, if there is one.
  Fed finish(const std::function<bool(std::string_view)>& on_line);

 private:
  Fed take(std::string_view line, const std::function<bool(std::string_view)>& on_line) const;

  std::size_t max_line_bytes_;
  std::string pending_;  // bytes after the last line feed; wiped, a command may hold a secret
};

}  // namespace receiver
