/*
 * Collects 64-bit codes from JSON whose shape varies between reports. One function reads a single
 * entry, trying a whole number, then a full code member, then an attribute and code pair; the
 * other finds the entries, filters their codes and returns a sorted list. A value that fits in 32
 * bits is never taken as a complete code on its own.
 */
#include "platform/printers/bambu/bambu_health_codes.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/json/json_read.h"
#include "platform/printers/bambu/bambu_report_values.h"

namespace tessaline::platform::bambu {
namespace {

constexpr std::uint64_t low_word = 0xFFFFFFFFull;
// Reported by every printer at all times; it says nothing about this one.
constexpr std::uint64_t ignored_code = 0x050002000003000Aull;

constexpr std::array<std::string_view, 5> full_code_keys{"ecode", "hms_code", "hmsCode", "full_code", "fullCode"};
constexpr std::array<std::string_view, 3> attribute_keys{"attr", "hms_attr", "hmsAttr"};
constexpr std::array<std::string_view, 5> code_keys{"code", "err_code", "errCode", "alarm_code", "alarmCode"};

template <std::size_t N>
std::optional<std::uint64_t> first_readable(const cJSON* object, const std::array<std::string_view, N>& keys) {
  for (const std::string_view key : keys) {
    std::uint64_t value = 0;
    if (read_uint64_value(member(object, key), value, true)) return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> hms_code_from(const cJSON* entry) {
  std::uint64_t whole = 0;
  if (read_uint64_value(entry, whole, true) && whole > low_word) return whole;
  if (!cJSON_IsObject(entry)) return std::nullopt;
  // The first full code that reads decides; a small one falls through to
  // the attribute and code words.
  if (const std::optional<std::uint64_t> full = first_readable(entry, full_code_keys); full && *full > low_word) {
    return full;
  }
  const std::optional<std::uint64_t> attribute = first_readable(entry, attribute_keys);
  const std::optional<std::uint64_t> code = first_readable(entry, code_keys);
  if (attribute && code) {
    // The attribute becomes the high word and the code the low one: 0x05000200 and 0x0003000A give
    // 0x050002000003000A. The mask keeps high bits of an oversized code out of the attribute's
    // half.
    const std::uint64_t combined = (*attribute << 32) | (*code & low_word);
    if (combined != 0) return combined;
    return std::nullopt;
  }
  // Without an attribute, the code member counts only if it carries its own high word; an
  // attribute alone gives nothing.
  if (code && *code > low_word) return code;
  return std::nullopt;
}

std::vector<std::uint64_t> hms_codes_from(const cJSON* hms) {
  std::vector<std::uint64_t> codes;
  const auto add = [&codes](const cJSON* entry) {
    const std::optional<std::uint64_t> code = hms_code_from(entry);
    if (code && *code != 0 && *code != ignored_code) codes.push_back(*code);
  };
  // An object is tried as one entry before its children are walked, so {"attr": ..., "code": ...}
  // is not mistaken for a container. Once it reads as an entry its children are not visited, even
  // if add then drops the code.
  if (cJSON_IsArray(hms)) {
    for (const cJSON* entry = hms->child; entry != nullptr; entry = entry->next) add(entry);
  } else if (const std::optional<std::uint64_t> single = hms_code_from(hms); single) {
    add(hms);
  } else if (cJSON_IsObject(hms)) {
    for (const cJSON* entry = hms->child; entry != nullptr; entry = entry->next) add(entry);
  }
  // Sorting has to come first, since std::unique removes only neighbouring duplicates.
  std::sort(codes.begin(), codes.end());
  codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
  return codes;
}

}  // namespace tessaline::platform::bambu
