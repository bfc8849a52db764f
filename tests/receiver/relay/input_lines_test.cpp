/*
 * Checks how InputLines cuts a byte stream into lines regardless of where the chunks break. The
 * helper split feeds the chunks in order, collects the lines given to the handler, and calls
 * finish only if no chunk ended the reading. The tests cover line ends, the length limit and a
 * handler that refuses a line. In the result, more stands for an undisturbed run, overlong for a
 * line past the limit and stopped for a refusal.
 */
#include "receiver/relay/input_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using receiver::InputLines;

namespace {

struct Split {
  std::vector<std::string> lines;
  InputLines::Fed last = InputLines::Fed::more;
};

// Feeds the chunks, then ends the input (unless a chunk already ended reading).
Split split(std::size_t limit, const std::vector<std::string>& chunks, std::size_t stop_after = SIZE_MAX) {
  InputLines splitter(limit);
  Split out;
  const auto on_line = [&](std::string_view line) {
    // The refused line itself is not recorded. With stop_after 1 and "a\nb\nc\n", a is stored, b
    // is refused and c is never offered. The default SIZE_MAX is a count no test reaches, so
    // nothing is refused.
    if (out.lines.size() == stop_after) return false;
    out.lines.emplace_back(line);
    return true;
  };
  for (const std::string& chunk : chunks) {
    out.last = splitter.feed(chunk, on_line);
    // Any result but more is final, so finish is skipped and the leftover tail is not offered as a
    // line.
    if (out.last != InputLines::Fed::more) return out;
  }
  // finish hands over a tail that has no line feed, such as "bc" from "a\nbc". It returns more as
  // well when nothing went wrong.
  out.last = splitter.finish(on_line);
  return out;
}

}  // namespace

TEST(InputLines, LineEndsAndChunks) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  // Only a carriage return directly before the line feed belongs to the line end. In
  // "a\rb\n\r\r\n" the first one is content, and of the two in the second line one is dropped and
  // one stays. The pair must also be recognised when a chunk boundary falls between its bytes.
  const Case cases[] = {
      {"line feeds", {"a\nbb\n"}, {"a", "bb"}},
      {"carriage return and line feed", {"a\r\nbb\r\n"}, {"a", "bb"}},
      {"CR LF split over chunks", {"a\r", "\nb\r", "\n"}, {"a", "b"}},
      {"one line over three chunks", {"ab", "c", "d\n"}, {"abcd"}},
      {"last line ends at end of input", {"a\nbc"}, {"a", "bc"}},
      {"last line over chunks without line feed", {"a\nb", "c"}, {"a", "bc"}},
      {"a carriage return elsewhere stays", {"a\rb\n\r\r\n"}, {"a\rb", "\r"}},
      {"a carriage return at end of input stays", {"a\r"}, {"a\r"}},
      {"empty lines are lines", {"\n\r\n"}, {"", ""}},
      {"empty input", {}, {}},
      {"empty chunks change nothing", {"", "a", "", "\n"}, {"a"}},
  };
  for (const Case& c : cases) {
    const Split out = split(64, c.chunks);
    EXPECT_EQ(out.last, InputLines::Fed::more) << c.name;
    EXPECT_EQ(out.lines, c.lines) << c.name;
  }
}

TEST(InputLines, LongestLineWithEveryLineEnd) {
  // The limit counts the content without its line end, so eight bytes plus CR LF fit although ten
  // bytes arrive.
  constexpr std::size_t limit = 8;
  const std::string longest(limit, 'x');
  const std::string longer(limit + 1, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    InputLines::Fed last;
  };
  // An overlong line is not delivered in part, but the lines before it are. In the last case no
  // line feed follows, so the carriage return counts as a ninth byte of content.
  const Case cases[] = {
      {"longest with line feed", {longest + "\n"}, {longest}, InputLines::Fed::more},
      {"longest with CR LF", {longest + "\r\n"}, {longest}, InputLines::Fed::more},
      {"longest with CR LF over chunks", {longest, "\r", "\n"}, {longest}, InputLines::Fed::more},
      {"longest at end of input", {longest}, {longest}, InputLines::Fed::more},
      {"one more with line feed", {"a\n" + longer + "\n"}, {"a"}, InputLines::Fed::overlong},
      {"one more with CR LF", {longer + "\r\n"}, {}, InputLines::Fed::overlong},
      {"one more at end of input", {"a\n" + longer}, {"a"}, InputLines::Fed::overlong},
      {"one more over chunks", {"xxxx", "xxxx", "x\n"}, {}, InputLines::Fed::overlong},
      // A carriage return at the end of input is no line end.
      {"longest and a carriage return at end of input", {longest + "\r"}, {}, InputLines::Fed::overlong},
  };
  for (const Case& c : cases) {
    const Split out = split(limit, c.chunks);
    EXPECT_EQ(out.last, c.last) << c.name;
    EXPECT_EQ(out.lines, c.lines) << c.name;
  }
}

TEST(InputLines, TailThatCannotBecomeALineEndsReadingBeforeItsLineFeed) {
  InputLines splitter(8);
  const auto none = [](std::string_view) { return true; };
  // Eight bytes and a carriage return may still end with a line feed.
  EXPECT_EQ(splitter.feed("xxxxxxxx", none), InputLines::Fed::more);
  EXPECT_EQ(splitter.feed("\r", none), InputLines::Fed::more);
  // A tenth byte cannot: reading ends without waiting for the rest.
  EXPECT_EQ(splitter.feed("x", none), InputLines::Fed::overlong);

  // The same verdict must come when the bytes arrive together: ten bytes without a line feed
  // already exceed what a line of eight plus a carriage return could hold.
  InputLines at_once(8);
  EXPECT_EQ(at_once.feed(std::string(10, 'x'), none), InputLines::Fed::overlong);
}

TEST(InputLines, HandlerStopsReadingAtTheRefusedLine) {
  const Split out = split(64, {"a\nb\nc\n"}, 1);
  EXPECT_EQ(out.last, InputLines::Fed::stopped);
  EXPECT_EQ(out.lines, std::vector<std::string>{"a"});

  // Here b has no line feed, so the refusal happens inside finish, which has to report it just as
  // feed does.
  const Split last = split(64, {"a\nb"}, 1);
  EXPECT_EQ(last.last, InputLines::Fed::stopped);
}
