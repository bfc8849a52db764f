// The camera receiver between its parent and its page, on one input of three
// parts: the bytes of standard input, a script of what the page and the
// event loop do, and the text of camera-rtc.js.
//
// Standard input: the first byte seeds how the bytes are cut into reads; the
// second picks the line limit: the receiver's own (even values), the same
// with a first command line of about the limit ("U"; the third byte picks
// its length and line end), or a small limit of 1 to 64 bytes (other odd
// values), where only the splitting is judged. The lines handed over, and how reading
// ends, must be those of the whole stream read at once: a line ends at a
// line feed or a carriage return and line feed, the last one may end at the
// end of input, and the first line that is too long or not a command ends
// it all.
//
// The script drives the relay with the accepted commands: R the page is
// ready, C the next command, E the end of input (after every command), o
// and x a forwarded command returns or throws, m a page message (the next
// script byte gives the length of its JSON text, which follows), b or B a
// page message of one byte below or at the output limit (the first of them
// only), F the page is lost. The relay must forward the commands in order
// and only to a ready page, write whole lines and the failure line only
// last and once, end the program once, and end it quietly when everything
// read has been handled.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/message/message.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/message_checks.h"
#include "fuzz/utf8_reference.h"
#include "receiver/relay/command_line.h"
#include "receiver/relay/input_lines.h"
#include "receiver/relay/page_message.h"
#include "receiver/relay/relay.h"
#include "receiver/relay/user_script.h"

namespace {

using receiver::InputLines;

struct Lines {
  std::vector<std::string> lines;
  InputLines::Fed last = InputLines::Fed::more;
};

// The reads: a long first line in one read, then the rest in pieces of a
// length the seed draws (up to the reader's 64 KiB, or a few bytes).
std::vector<std::size_t> read_ends(std::size_t total, std::size_t long_prefix, std::uint8_t seed) {
  std::vector<std::size_t> ends;
  std::uint32_t state = seed * 2654435761u + 1;
  const std::size_t widest = seed % 2 == 0 ? 65536 : std::size_t{1} << (seed % 16 / 2);
  std::size_t at = long_prefix;
  if (at > 0) ends.push_back(at);
  while (at < total) {
    state = state * 1103515245u + 12345u;
    at = std::min(total, at + (state >> 16) % (widest + 1));
    ends.push_back(at);
  }
  return ends;
}

bool take_line(std::size_t limit, std::string_view line, bool commands) {
  return commands ? receiver::accept_command(line) : line.size() <= limit;
}

// Each line the splitter handed over, and whether it was taken.
struct Handed {
  std::size_t size;
  bool taken;
};

Lines split(std::string_view stream, const std::vector<std::size_t>& ends, std::size_t limit, bool commands,
            std::vector<Handed>& handed) {
  InputLines splitter(limit);
  Lines out;
  const auto on_line = [&](std::string_view line) {
    handed.push_back({line.size(), take_line(limit, line, commands)});
    if (!handed.back().taken) return false;
    out.lines.emplace_back(line);
    return true;
  };
  std::size_t start = 0;
  for (const std::size_t end : ends) {
    out.last = splitter.feed(stream.substr(start, end - start), on_line);
    start = end;
    if (out.last != InputLines::Fed::more) return out;
  }
  out.last = splitter.finish(on_line);
  return out;
}

// The rules read off the whole stream: each line is judged when its line
// feed has been read; an unfinished tail longer than the limit and a
// possible carriage return is refused at the read that makes it so. Whether
// a line is a command is taken from the run (a line the run did not hand
// over fails the comparison anyway), so that a long line is not read twice.
Lines expected(std::string_view stream, const std::vector<std::size_t>& ends, std::size_t limit,
               const std::vector<Handed>& handed) {
  Lines out;
  std::size_t line_start = 0;
  std::size_t searched = 0;  // no line feed from line_start up to here
  const auto judge = [&](std::string_view line) {
    if (line.size() > limit) {
      out.last = InputLines::Fed::overlong;
      return false;
    }
    const std::size_t index = out.lines.size();
    if (index >= handed.size() || handed[index].size != line.size() || !handed[index].taken) {
      out.last = InputLines::Fed::stopped;
      return false;
    }
    out.lines.emplace_back(line);
    return true;
  };
  for (const std::size_t end : ends) {
    const std::string_view read = stream.substr(0, end);  // what has been read by now
    std::size_t feed = read.find('\n', std::max(line_start, searched));
    while (feed != std::string_view::npos) {
      std::string_view line = stream.substr(line_start, feed - line_start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!judge(line)) return out;
      line_start = feed + 1;
      feed = read.find('\n', line_start);
    }
    searched = end;
    if (end - line_start > limit + 1) {
      out.last = InputLines::Fed::overlong;
      return out;
    }
  }
  if (line_start < stream.size()) judge(stream.substr(line_start));
  return out;
}

// A command the receiver took is a bridge message of the type start or
// answer within the line limit; it goes to the page as it came.
void check_command(std::string_view line) {
  FUZZ_CHECK(line.size() <= receiver::max_command_bytes);
  FUZZ_CHECK(line.find('\n') == std::string_view::npos);
  if (line.size() > 65536) return;  // read and judged once already
  const app::Message message = app::parse_message(line);
  fuzz::check_message(line, message);
  FUZZ_CHECK(message.type() == "start" || message.type() == "answer");
}

struct Host : receiver::RelayHost {
  std::vector<std::string> forwarded;
  std::vector<std::string> written;
  int quits = 0;

  void forward(std::string command) override {
    FUZZ_CHECK(quits == 0);
    forwarded.push_back(std::move(command));
  }
  void write(std::string_view line) override {
    FUZZ_CHECK(quits == 0);
    written.emplace_back(line);
  }
  void quit() override { ++quits; }
};

// A page message of exactly `size` bytes of compact JSON.
std::string message_of_size(std::size_t size) {
  std::string json = "{\"type\":\"offer\",\"sdp\":\"";
  json.append(size - json.size() - 2, 'v');
  json.append("\"}");
  return json;
}

void run_relay(const std::vector<std::string>& commands, std::string_view script) {
  Host host;
  receiver::Relay relay(host);
  std::size_t given = 0;
  std::size_t returned = 0;
  bool ready = false;
  bool ended = false;
  bool lost = false;  // a failure the relay must report
  std::size_t page_lines = 0;
  bool big_sent = false;
  const auto give_next = [&] {
    if (given == commands.size()) return;
    relay.command(commands[given++]);
  };
  for (std::size_t i = 0; i < script.size(); ++i) {
    const bool live = !relay.finished();
    switch (script[i]) {
      case 'R':
        relay.page_ready();
        ready = true;
        break;
      case 'C':
        give_next();
        break;
      case 'E':
        if (ended) break;
        while (given < commands.size()) give_next();
        relay.input_ended();
        ended = true;
        break;
      case 'o':
      case 'x':
        if (returned == host.forwarded.size()) break;
        ++returned;
        relay.forwarded(script[i] == 'o');
        if (script[i] == 'x' && live) lost = true;
        break;
      case 'm': {
        if (i + 1 >= script.size()) break;
        const std::size_t length = static_cast<unsigned char>(script[++i]);
        const std::string_view text = script.substr(i + 1, length);
        i += text.size();
        // What the page's JSON writer hands over: an object's compact text,
        // or nothing for a body it cannot write.
        const app::Message message = app::parse_message(text);
        if (!message.empty()) fuzz::check_message(text, message);
        const std::size_t before = host.written.size();
        relay.page_message(message.empty() ? std::nullopt : std::optional<std::string>(message.compact()));
        if (live && message.empty()) lost = true;
        if (live && !message.empty()) {
          FUZZ_CHECK(host.written.size() == before + 1 && host.written.back() == message.compact() + "\n");
          ++page_lines;
        }
        break;
      }
      case 'b':
      case 'B': {
        if (big_sent) break;  // one per input: each costs 2 MiB
        big_sent = true;
        const std::size_t size = receiver::max_page_message_bytes - (script[i] == 'b' ? 1 : 0);
        const std::size_t before = host.written.size();
        relay.page_message(message_of_size(size));
        if (live && script[i] == 'B') lost = true;
        if (live && script[i] == 'b') {
          FUZZ_CHECK(host.written.size() == before + 1 && host.written.back().size() == size + 1);
          ++page_lines;
        }
        break;
      }
      case 'F':
        relay.fail();
        if (live) lost = true;
        break;
      default:
        break;
    }
    // The commands reach the page in reading order, and only once it is ready.
    FUZZ_CHECK(host.forwarded.size() <= given);
    for (std::size_t k = 0; k < host.forwarded.size(); ++k) FUZZ_CHECK(host.forwarded[k] == commands[k]);
    if (!ready) FUZZ_CHECK(host.forwarded.empty());
    FUZZ_CHECK(host.quits <= 1);
    FUZZ_CHECK(relay.finished() == (host.quits == 1));
    // Without a failure the program ends quietly exactly when everything
    // read has reached the page and come back (with no command, without
    // waiting for the page at all).
    const bool handled = ended && (ready || given == 0) && returned == host.forwarded.size();
    if (!lost) FUZZ_CHECK(host.quits == (handled ? 1 : 0));
    if (!lost && handled) FUZZ_CHECK(host.forwarded.size() == commands.size());
  }

  const std::size_t failures = static_cast<std::size_t>(
      std::count(host.written.begin(), host.written.end(), std::string(receiver::failure_line)));
  FUZZ_CHECK(failures == (lost ? 1u : 0u));
  if (lost) FUZZ_CHECK(host.written.back() == receiver::failure_line && host.quits == 1);
  FUZZ_CHECK(host.written.size() == page_lines + failures);
  for (const std::string& line : host.written) {
    FUZZ_CHECK(line.size() <= receiver::max_page_message_bytes && line.back() == '\n');
    FUZZ_CHECK(line.find('\n') == line.size() - 1);
  }
}

void check_user_script(std::string_view source) {
  const std::optional<std::string> script = receiver::user_script(source, "0123456789abcdef0123456789abcdef");
  FUZZ_CHECK(script.has_value() == fuzz::utf8_reference_valid(source));
  if (!script) return;
  constexpr std::string_view head = "new Blob([";
  constexpr std::string_view tail = "], {type:\"text/javascript\"}));\n";
  const std::size_t start = script->find(head);
  FUZZ_CHECK(start != std::string::npos);
  const std::size_t literal_start = start + head.size();
  const std::size_t literal_end = script->find(tail, literal_start);
  FUZZ_CHECK(literal_end != std::string::npos);
  // One JSON string literal that reads back as the source.
  const std::string_view literal = std::string_view(*script).substr(literal_start, literal_end - literal_start);
  FUZZ_CHECK(fuzz::one_line_text(literal));
  if (source.find('\0') != std::string_view::npos) return;  // cJSON's strings end at a NUL
  const std::string text(literal);
  cJSON* value = cJSON_ParseWithLength(text.data(), text.size());
  FUZZ_CHECK(cJSON_IsString(value) && std::string_view(value->valuestring) == source);
  cJSON_Delete(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> parts = fuzz::input_parts(fuzz::input_text(data, size), 3);
  std::string_view input = parts[0];
  if (input.size() < 2) return 0;
  const auto seed = static_cast<std::uint8_t>(input[0]);
  const auto limit_choice = static_cast<std::uint8_t>(input[1]);
  input.remove_prefix(2);

  std::string stream;
  std::size_t long_prefix = 0;
  std::size_t limit = receiver::max_command_bytes;
  const bool long_line = limit_choice == 'U';
  const bool commands = limit_choice % 2 == 0 || long_line;
  if (!commands) limit = limit_choice / 4 + 1;
  if (long_line && !input.empty()) {
    const auto shape = static_cast<std::uint8_t>(input.front());
    input.remove_prefix(1);
    stream = message_of_size(limit - 2 + shape % 5);
    stream.replace(9, 5, "start");
    if ((shape & 8) != 0) stream.push_back('\r');
    if ((shape & 16) != 0) stream.push_back('\n');
    long_prefix = stream.size();
  }
  stream.append(input);

  const std::vector<std::size_t> ends = read_ends(stream.size(), long_prefix, seed);
  std::vector<Handed> handed;
  const Lines lines = split(stream, ends, limit, commands, handed);
  const Lines model = expected(stream, ends, limit, handed);
  FUZZ_CHECK(lines.last == model.last);
  FUZZ_CHECK(lines.lines == model.lines);

  if (commands) {
    for (const std::string& line : lines.lines) check_command(line);
    run_relay(lines.lines, parts[1]);
  }
  check_user_script(parts[2]);
  return 0;
}
