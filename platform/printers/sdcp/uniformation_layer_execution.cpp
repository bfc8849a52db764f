/*
 * Reads a printer log from front to back and returns the exposure time of the latest layer that
 * has one. A layer line opens a record, and an execute line with the same time stamp completes it.
 * Later layer lines and exposure argument lines discard what was found before, so what is left at
 * the end belongs to the newest layer. Lines of any other form are skipped, and nothing is kept
 * between calls.
 */
#include "platform/printers/sdcp/uniformation_layer_execution.h"

#include <cstring>

#include "core/text/ascii_text.h"

namespace tessaline::platform {
namespace {

constexpr std::size_t max_log_bytes = 32768;
constexpr std::uint64_t max_log_time_ms = 4294967295000ULL;
constexpr std::uint32_t max_exposure_ms = 86400000;
constexpr std::size_t max_exposure_chars = 20;
constexpr std::string_view line_head = "[printer][Info][";
constexpr std::string_view layer_word = "layer ";
constexpr std::string_view execute_word = "execute: ";
constexpr std::string_view exposure_word = " exposure_time ";
constexpr std::string_view exposure_argument = "exec_args.exposure_time";
// Shorter lines cannot hold the exposure argument in a form the printer writes.
constexpr std::size_t argument_line_min = 22;

// Leading decimal digits of `text` as a value no larger than `limit`; the
// number of digits read goes to `used`. Nothing when there are none or the
// value goes past the limit.
std::optional<std::uint64_t> leading_number(std::string_view text, std::uint64_t limit, std::size_t& used) {
  std::uint64_t value = 0;
  used = 0;
  while (used < text.size() && core::ascii_digit(text[used])) {
    value = value * 10 + static_cast<std::uint64_t>(text[used] - '0');
    // Testing after each digit keeps the value small, so with the limits used here the next
    // multiplication by ten cannot overflow.
    if (value > limit) return std::nullopt;
    ++used;
  }
  if (used == 0) return std::nullopt;
  return value;
}

struct CountedLine {
  std::uint64_t time_ms = 0;
  std::string_view rest;
};

// Splits "[printer][Info][12345]:layer 7:" into the time 12345 and the rest "layer 7:". The rest
// is a view into the log, not a copy.
std::optional<CountedLine> counted_line(std::string_view line) {
  if (line.substr(0, line_head.size()) != line_head) return std::nullopt;
  line.remove_prefix(line_head.size());
  std::size_t used = 0;
  const std::optional<std::uint64_t> time = leading_number(line, max_log_time_ms, used);
  if (!time || line.substr(used, 2) != "]:") return std::nullopt;
  return CountedLine{*time, line.substr(used + 2)};
}

// The value after the one " exposure_time " of an execute line, in ms.
std::optional<std::uint32_t> logged_exposure(std::string_view rest) {
  const std::size_t at = rest.find(exposure_word);
  // Two occurrences would leave open which value counts, so the line gives none.
  if (at == std::string_view::npos || rest.find(exposure_word, at + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view value = rest.substr(at + exposure_word.size());
  // Ending at a carriage return as well lets logs with CRLF line ends through.
  value = value.substr(0, value.find_first_of(" \r"));
  if (value.empty() || value.size() > max_exposure_chars) return std::nullopt;
  std::size_t used = 0;
  const std::optional<std::uint64_t> whole = leading_number(value, max_exposure_ms, used);
  // "2500.75" gives 2500, while "0.5" is refused because its whole part is 0.
  if (!whole || *whole == 0) return std::nullopt;
  if (used < value.size()) {
    // A fraction is allowed and ignored, but it needs a digit after the dot.
    if (value[used] != '.' || used + 1 == value.size()) return std::nullopt;
    for (std::size_t i = used + 1; i < value.size(); ++i) {
      if (!core::ascii_digit(value[i])) return std::nullopt;
    }
  }
  return static_cast<std::uint32_t>(*whole);
}

}  // namespace

std::optional<UniformationLayerExecution> uniformation_layer_execution(std::string_view log) {
  if (log.empty() || log.size() > max_log_bytes || std::memchr(log.data(), '\0', log.size()) != nullptr) {
    return std::nullopt;
  }
  struct LayerRecord {
    std::uint64_t time_ms;
    std::uint16_t layer;
  };
  std::optional<LayerRecord> record;
  std::optional<UniformationLayerExecution> result;

  // Only lines closed by a newline are read, so a last line cut off in the middle is never taken
  // for a complete one.
  for (std::size_t end = log.find('\n'); end != std::string_view::npos; end = log.find('\n')) {
    const std::string_view line = log.substr(0, end);
    log.remove_prefix(end + 1);
    const std::optional<CountedLine> counted = counted_line(line);
    if (!counted) continue;
    const std::string_view rest = counted->rest;

    if (rest.substr(0, layer_word.size()) == layer_word) {
      // Cleared before the number is read: even an unreadable layer line, or a layer above 65535,
      // ends the previous layer, whose exposure must not pass for the current one.
      result.reset();
      record.reset();
      std::size_t used = 0;
      const std::string_view number = rest.substr(layer_word.size());
      const std::optional<std::uint64_t> layer = leading_number(number, 65535, used);
      if (layer && number.substr(used, 1) == ":") {
        record = LayerRecord{counted->time_ms, static_cast<std::uint16_t>(*layer)};
      }
      continue;
    }
    // The equal time stamp ties the execute line to its layer. If its exposure cannot be read, a
    // result already found for this layer stays.
    if (rest.substr(0, execute_word.size()) == execute_word && record && record->time_ms == counted->time_ms) {
      if (const std::optional<std::uint32_t> exposure = logged_exposure(rest)) {
        result = UniformationLayerExecution{counted->time_ms, record->layer, *exposure};
      }
      continue;
    }
    // Reached only by lines not handled above. A line with the exposure argument voids both the
    // result and the open record, so a new layer line is needed before another execute line
    // counts.
    if (rest.size() > argument_line_min && rest.find(exposure_argument) != std::string_view::npos) {
      result.reset();
      record.reset();
    }
  }
  return result;
}

}  // namespace tessaline::platform
