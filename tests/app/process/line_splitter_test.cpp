/*
 * Checks that a byte stream cut at arbitrary points is turned back into its lines. The helper
 * feeds chunks to one LineSplitter, which keeps an unfinished tail between calls and hands
 * complete lines, without their line feed, to a callback. The result of each feed tells whether to
 * go on, or that a line was too long or was refused, and the tests compare it with the lines taken
 * and the bytes still held.
 */
#include "app/process/line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using app::LineSplitter;

namespace {

struct Split {
  std::vector<std::string> lines;
  LineSplitter::Fed last = LineSplitter::Fed::more;
  std::size_t pending = 0;
};

// Feeds the chunks in turn up to the first result other than more. The callback takes stop_after
// lines and refuses the next one; with the default, no test comes near the count, so nothing is
// refused.
Split split(const std::vector<std::string>& chunks, std::size_t stop_after = SIZE_MAX) {
  LineSplitter splitter;
  Split out;
  for (const std::string& chunk : chunks) {
    out.last = splitter.feed(chunk, [&](std::string_view line) {
      if (out.lines.size() == stop_after) return false;
      out.lines.emplace_back(line);
      return true;
    });
    if (out.last != LineSplitter::Fed::more) break;
  }
  out.pending = splitter.pending();
  return out;
}

}  // namespace

TEST(LineSplitter, LinesHowEverTheyArriveInChunks) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::size_t pending;
  };
  const Case cases[] = {
      {"two in one chunk", {"a\nbb\n"}, {"a", "bb"}, 0},
      {"one over three chunks", {"ab", "c", "d\n"}, {"abcd"}, 0},
      {"line feed alone in its chunk", {"abc", "\n", "d"}, {"abc"}, 1},
      {"empty and blank lines are lines", {"\n \n"}, {"", " "}, 0},
      {"carriage return stays in the line", {"a\r\n"}, {"a\r"}, 0},
      {"unfinished tail is held back", {"a\nbc"}, {"a"}, 2},
      {"empty chunks change nothing", {"", "a", "", "\n"}, {"a"}, 0},
  };
  for (const Case& c : cases) {
    const Split out = split(c.chunks);
    EXPECT_EQ(out.last, LineSplitter::Fed::more) << c.name;
    EXPECT_EQ(out.lines, c.lines) << c.name;
    EXPECT_EQ(out.pending, c.pending) << c.name;
  }
}

TEST(LineSplitter, LongestLineAndLongestTail) {
  constexpr std::size_t limit = LineSplitter::max_line_bytes;
  // Cuts size filler bytes into chunks of 65536 and puts the rest, with end, in a last one: 65537
  // gives one full chunk, then "x" and end. A multiple of 65536 leaves only end in the last chunk.
  const auto chunks_of = [](std::size_t size, const std::string& end) {
    std::vector<std::string> chunks(size / 65536, std::string(65536, 'x'));
    chunks.push_back(std::string(size % 65536, 'x') + end);
    return chunks;
  };

  Split exact = split(chunks_of(limit, "\n"));
  EXPECT_EQ(exact.last, LineSplitter::Fed::more);
  ASSERT_EQ(exact.lines.size(), 1u);
  // The limit counts the line without its line feed.
  EXPECT_EQ(exact.lines[0].size(), limit);

  // One byte more is refused when its line feed comes, and as a tail before that.
  EXPECT_EQ(split(chunks_of(limit + 1, "\n")).last, LineSplitter::Fed::overlong);
  const Split tail = split(chunks_of(limit + 1, ""));
  EXPECT_EQ(tail.last, LineSplitter::Fed::overlong);
  EXPECT_TRUE(tail.lines.empty());
  // A tail of exactly the limit still waits for its line feed.
  EXPECT_EQ(split(chunks_of(limit, "")).last, LineSplitter::Fed::more);

  // Complete lines before a long one in the same chunk are handed over first.
  const Split before = split({"a\n" + std::string(limit + 1, 'x') + "\n"});
  EXPECT_EQ(before.last, LineSplitter::Fed::overlong);
  EXPECT_EQ(before.lines, std::vector<std::string>{"a"});
}

TEST(LineSplitter, RefusedLineStopsEverythingAfterIt) {
  // With one line allowed, a is taken and b is refused, which feed reports as stopped although c
  // is still in the chunk.
  const Split out = split({"a\nb\nc\n"}, 1);
  EXPECT_EQ(out.last, LineSplitter::Fed::stopped);
  EXPECT_EQ(out.lines, std::vector<std::string>{"a"});
}
