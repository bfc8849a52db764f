/*
 * Decides whether a message may reach cJSON and parses it if so. The length prefix is stripped
 * first, then NUL bytes and bad UTF-8 are refused, and the grammar check walks the JSON without
 * building anything. That walk recurses from value to object or array and back, sharing one
 * position and one value counter. After parsing, the result must still be an object without
 * repeated names. The order matters: the string scan relies on the UTF-8 check having been done.
 */
#include "platform/printers/sdcp/sdcp_message.h"

#include <cjson/cJSON.h>

#include <cstring>

#include "core/json/trace_json.h"
#include "core/text/ascii_text.h"
#include "core/text/hex_text.h"
#include "core/text/utf8_text.h"

namespace tessaline::platform::sdcp {
namespace {

constexpr std::size_t max_prefix_digits = 5;

// A recursive-descent check of the JSON grammar that stops at the first
// error. It only measures: the text is parsed for real by cJSON afterwards.
class JsonGate {
 public:
  explicit JsonGate(std::string_view text) : text_(text.data()), size_(text.size()) {}

  bool parse(std::uint32_t depth) {
    // Bounds the recursion, and so the stack: sixteen nested arrays occupy depths 0 to 15 and may
    // hold a number at 16, but a further level with a value in it is refused.
    if (depth > max_message_depth) return false;
    // The counter belongs to the whole walk and is never lowered, so many small containers use up
    // the same allowance as one long array.
    if (++values_ > max_message_values) return false;
    skip_space();
    if (at_end()) return false;
    switch (text_[position_]) {
      case '"':
        return string();
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      default:
        break;
    }
    // Each literal is compared within its own length, so a text that ends
    // in "fals" is never read past its end.
    if (literal("true") || literal("null") || literal("false")) return true;
    return number();
  }

  bool string() {
    ++position_;  // the opening quote
    while (!at_end()) {
      const auto byte = static_cast<unsigned char>(text_[position_]);
      if (byte == '"') {
        ++position_;
        return true;
      }
      // Raw control characters must be escaped inside a JSON string.
      if (byte < 0x20) return false;
      if (byte != '\\') {
        ++position_;  // bytes from 0x80 were checked as UTF-8 before
        continue;
      }
      ++position_;
      if (at_end()) return false;
      const char escape = text_[position_];
      // strchr also matches the terminating NUL of its list, hence the separate test for a NUL
      // byte.
      if (std::strchr("\"\\/bfnrt", escape) != nullptr && escape != '\0') {
        ++position_;
        continue;
      }
      if (escape != 'u') return false;
      ++position_;
      const int unit = unicode();
      // \u0000 would end the string early inside cJSON.
      if (unit <= 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (size_ - position_ < 2 || text_[position_] != '\\' || text_[position_ + 1] != 'u') return false;
        position_ += 2;
        const int low = unicode();
        if (low < 0xDC00 || low > 0xDFFF) return false;
      }
    }
    return false;
  }

  // The code unit of four hex digits at the position, or -1.
  int unicode() {
    // The position never exceeds the size, so the unsigned difference cannot wrap.
    if (size_ - position_ < 4) return -1;
    int unit = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int digit = core::hex_digit_value(text_[position_ + i]);
      if (digit < 0) return -1;
      // For "00e9" the value goes 0, 0, 14, then 14 * 16 + 9 = 233.
      unit = unit * 16 + digit;
    }
    position_ += 4;
    return unit;
  }

  // Only JSON white space from the position to the end.
  bool only_space_left() {
    skip_space();
    return at_end();
  }

 private:
  bool at_end() const { return position_ >= size_; }

  bool at(char c) const { return !at_end() && text_[position_] == c; }

  void skip_space() {
    while (!at_end()) {
      const char c = text_[position_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++position_;
    }
  }

  bool literal(std::string_view word) {
    if (size_ - position_ < word.size() || std::memcmp(text_ + position_, word.data(), word.size()) != 0) {
      return false;
    }
    position_ += word.size();
    return true;
  }

  bool digits() {
    const std::size_t start = position_;
    while (!at_end() && core::ascii_digit(text_[position_])) ++position_;
    return position_ > start;
  }

  bool number() {
    if (at('-')) ++position_;
    // Nothing more is read of the integer part after a leading zero. In "012" the number ends
    // after "0", and the caller then refuses the "1" that it finds in place of a comma, a bracket
    // or the end.
    if (at('0')) {
      ++position_;
    } else if (!at_end() && text_[position_] >= '1' && text_[position_] <= '9') {
      digits();
    } else {
      return false;
    }
    if (at('.')) {
      ++position_;
      if (!digits()) return false;
    }
    if (at('e') || at('E')) {
      ++position_;
      if (at('+') || at('-')) ++position_;
      if (!digits()) return false;
    }
    return true;
  }

  bool object(std::uint32_t depth) {
    ++position_;
    skip_space();
    if (at('}')) {
      ++position_;
      return true;
    }
    for (;;) {
      skip_space();
      if (!at('"') || !string()) return false;
      skip_space();
      if (!at(':')) return false;
      ++position_;
      if (!parse(depth + 1)) return false;
      skip_space();
      if (at(',')) {
        ++position_;
        // After a comma the loop demands another name, so a trailing comma as in {"a":1,} is
        // refused.
        continue;
      }
      if (!at('}')) return false;
      ++position_;
      return true;
    }
  }

  bool array(std::uint32_t depth) {
    ++position_;
    skip_space();
    if (at(']')) {
      ++position_;
      return true;
    }
    for (;;) {
      // An array's trailing comma fails here, as "]" does not begin a value.
      if (!parse(depth + 1)) return false;
      skip_space();
      if (at(',')) {
        ++position_;
        continue;
      }
      if (!at(']')) return false;
      ++position_;
      return true;
    }
  }

  const char* text_;
  std::size_t size_;
  std::size_t position_ = 0;
  std::uint32_t values_ = 0;
};

}  // namespace

std::optional<std::string_view> message_json(std::string_view text) {
  if (text.empty() || text.size() > max_message_bytes) return std::nullopt;
  // No JSON object starts with a digit, so a leading digit can be taken as the prefix without
  // ambiguity.
  if (!core::ascii_digit(text.front())) return text;
  const std::size_t brace = text.find('{');
  if (brace == std::string_view::npos || brace < 1 || brace > max_prefix_digits) return std::nullopt;
  std::size_t declared = 0;
  for (std::size_t i = 0; i < brace; ++i) {
    if (!core::ascii_digit(text[i])) return std::nullopt;
    // At most five digits are summed, so the value stays below 100000 and cannot overflow.
    declared = declared * 10 + static_cast<std::size_t>(text[i] - '0');
  }
  // In 8{"a":10} the brace is at index 1 and the text has 9 bytes, so 9 - 1 matches the declared
  // 8. A truncated or overlong message fails here.
  if (declared != text.size() - brace) return std::nullopt;
  return text.substr(brace);
}

core::JsonTree decode(std::string_view text) {
  const std::optional<std::string_view> json = message_json(text);
  if (!json) return nullptr;
  if (std::memchr(text.data(), '\0', text.size()) != nullptr || !core::valid_utf8(text)) return nullptr;
  JsonGate gate(*json);
  // The grammar check stops after one value; the second test refuses text that follows it, such as
  // another object.
  if (!gate.parse(0) || !gate.only_space_left()) return nullptr;
  core::JsonTree root(cJSON_ParseWithLength(json->data(), json->size()));
  // An array or a bare literal passes the grammar but is no message.
  if (!root || !cJSON_IsObject(root.get())) return nullptr;
  // cJSON keeps every member of a repeated name; a parser would read one
  // and the trace another.
  if (!core::json_unique_keys(root.get())) return nullptr;
  return root;
}

}  // namespace tessaline::platform::sdcp
