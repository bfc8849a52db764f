// The scan process's output as the app's reader takes it: bytes cut into
// lines, each line read as a bridge message, the first bad line ending the
// run. The first byte seeds how the bytes are cut into reads (any cut gives
// the same lines); when it is 0xFF the stream starts with a line of
// about the line limit (the second byte picks its length, from two below
// the limit to two above, and whether a line feed ends it), so the limit
// itself is tried without an input of 8 MiB. That line is no message (it
// starts with a byte UTF-8 never has, so it is refused at once): one at the
// limit is handed over and refused, one above it is too long.
//
// The lines handed over are exactly those of the whole stream, in order, up
// to the first that is too long or not a message; the splitter ends on that
// line, or on a tail longer than the limit after a read, and never before.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/message/message.h"
#include "app/process/line_splitter.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/message_checks.h"

namespace {

using app::LineSplitter;

constexpr std::size_t limit = LineSplitter::max_line_bytes;
// Lines longer than this are not printed and read back again: it would cost
// more than it shows.
constexpr std::size_t round_trip_bytes = 65536;

struct Run {
  std::vector<std::string> lines;  // copies: the splitter's buffer moves on
  LineSplitter::Fed last = LineSplitter::Fed::more;
  std::size_t pending = 0;
};

bool message_line(std::string_view line) { return !app::parse_message(line).empty(); }

// The reads: a long first line in one read (a buffer mapped once), then
// the rest in pieces of a length the seed draws (empty pieces included).
std::vector<std::size_t> read_ends(std::size_t total, std::size_t long_prefix, std::uint8_t seed) {
  std::vector<std::size_t> ends;
  std::size_t at = long_prefix;
  if (at > 0) ends.push_back(at);
  std::uint32_t state = seed * 2654435761u + 1;
  const std::size_t widest = std::size_t{1} << (seed % 8);
  while (at < total) {
    state = state * 1103515245u + 12345u;
    at = std::min(total, at + (state >> 16) % (widest + 1));
    ends.push_back(at);
  }
  return ends;
}

// Each line the splitter handed over, and whether it was a message.
struct Handed {
  std::size_t size;
  bool message;
};

Run split(std::string_view stream, const std::vector<std::size_t>& ends, std::vector<Handed>& handed) {
  LineSplitter splitter;
  Run run;
  std::size_t start = 0;
  for (const std::size_t end : ends) {
    run.last = splitter.feed(stream.substr(start, end - start), [&](std::string_view line) {
      handed.push_back({line.size(), message_line(line)});
      if (!handed.back().message) return false;
      run.lines.emplace_back(line);
      return true;
    });
    start = end;
    if (run.last != LineSplitter::Fed::more) break;
  }
  run.pending = splitter.pending();
  return run;
}

// The same rules, read off the whole stream at the same read boundaries;
// whether a line is a message is taken from the run (a line the run did
// not hand over fails the comparison anyway), so that a long line is not
// read twice.
Run expected(std::string_view stream, const std::vector<std::size_t>& ends, const std::vector<Handed>& handed) {
  Run run;
  std::size_t line_start = 0;
  std::size_t searched = 0;  // no line feed from line_start up to here
  for (const std::size_t end : ends) {
    const std::string_view read = stream.substr(0, end);  // what has been read by now
    std::size_t feed = read.find('\n', std::max(line_start, searched));
    while (feed != std::string_view::npos) {
      const std::string_view line = stream.substr(line_start, feed - line_start);
      if (line.size() > limit) {
        run.last = LineSplitter::Fed::overlong;
        return run;
      }
      const std::size_t index = run.lines.size();
      if (index >= handed.size() || handed[index].size != line.size() || !handed[index].message) {
        run.last = LineSplitter::Fed::stopped;
        return run;
      }
      run.lines.emplace_back(line);
      line_start = feed + 1;
      feed = read.find('\n', line_start);
    }
    searched = end;
    if (end - line_start > limit) {
      run.last = LineSplitter::Fed::overlong;
      return run;
    }
  }
  run.pending = stream.size() - line_start;
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Selected input = fuzz::select_first(fuzz::input_text(data, size));
  std::string_view rest = input.rest;
  // Kept between inputs: a long line's buffer is not mapped anew each time.
  static std::string stream;
  stream.clear();
  std::size_t long_prefix = 0;
  if (input.choice == 0xFF && !rest.empty()) {
    const auto shape = static_cast<std::uint8_t>(rest.front());
    rest.remove_prefix(1);
    const std::size_t length = limit - 2 + shape % 5;
    stream.append(1, '\xff').append(length - 1, 'x');
    if ((shape & 8) != 0) stream.push_back('\n');
    long_prefix = stream.size();
  }
  stream.append(rest);

  const std::vector<std::size_t> ends = read_ends(stream.size(), long_prefix, input.choice);
  std::vector<Handed> handed;
  const Run run = split(stream, ends, handed);
  const Run model = expected(stream, ends, handed);
  FUZZ_CHECK(run.last == model.last);
  FUZZ_CHECK(run.lines == model.lines);
  if (run.last == LineSplitter::Fed::more) FUZZ_CHECK(run.pending == model.pending && run.pending <= limit);

  for (const std::string& line : run.lines) {
    FUZZ_CHECK(line.size() <= limit && line.find('\n') == std::string::npos);
    if (line.size() <= round_trip_bytes) fuzz::check_message(line, app::parse_message(line));
  }
  return 0;
}
