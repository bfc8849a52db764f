/*
 * Converts cJSON values to doubles, floats and integers for the report parsing steps. The value
 * readers choose by JSON type and hand strings to number_text or integer_text, which fail unless
 * the whole string is accounted for. The narrowing helpers then bring accepted numbers into a
 * smaller range.
 */
#include "platform/printers/bambu/bambu_report_values.h"

#include <locale.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/text/ascii_text.h"
#include "core/text/hex_text.h"
#include "platform/json/json_read.h"

namespace tessaline::platform::bambu {
namespace {

constexpr double max_exact_integer = 9007199254740991.0;  // 2^53 - 1

// Made once and never freed: every thread may convert with it.
locale_t c_locale() {
  // May be null if the locale could not be created; number_text then refuses the text.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool number_text(const char* text, double& out) {
  const locale_t locale = c_locale();
  if (locale == static_cast<locale_t>(nullptr)) return false;
  char* end = nullptr;
  const double value = strtod_l(text, &end, locale);
  // Refuses empty text, trailing characters as in "210C", and "nan", "inf" or an overflow such as
  // "1e999".
  if (end == text || *end != '\0' || !std::isfinite(value)) return false;
  out = value;
  return true;
}

bool integer_text(const char* text, std::uint64_t& out, bool allow_bare_hex) {
  const char* at = text;
  while (*at != '\0' && white(*at)) ++at;
  // strtoull would accept a minus sign and wrap "-1" to the largest value.
  if (*at == '\0' || *at == '-') return false;
  const bool prefixed = at[0] == '0' && (at[1] == 'x' || at[1] == 'X');
  const char* digits = prefixed ? at + 2 : at;
  bool all_hex = true;
  bool hex_letters = false;
  bool before_other = true;
  for (const char* c = digits; *c != '\0' && !white(*c); ++c) {
    if (!core::hex_digit(*c)) {
      all_hex = false;
      before_other = false;
    } else if (before_other && core::ascii_letter(*c)) {
      hex_letters = true;
    }
  }
  const std::size_t run = std::strcspn(digits, " \t\n\v\f\r");
  int base = 10;
  if (prefixed || hex_letters) {
    base = 16;
  } else if (allow_bare_hex && all_hex && run > 0) {
    // Without letters, length decides: "03001200" has 8 digits and is read as hexadecimal,
    // "300120" stays decimal.
    base = run >= 8 ? 16 : 10;
  }
  // strtoull sets errno on overflow but does not clear it, so an old ERANGE would reject good
  // text.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(at, &end, base);
  if (end == at || errno == ERANGE) return false;
  for (const char* rest = end; *rest != '\0'; ++rest) {
    if (!white(*rest)) return false;
  }
  out = value;
  return true;
}

}  // namespace

bool read_number_value(const cJSON* value, double& out) {
  if (cJSON_IsNumber(value)) {
    if (!std::isfinite(value->valuedouble)) return false;
    out = value->valuedouble;
    return true;
  }
  if (cJSON_IsString(value) && value->valuestring != nullptr) return number_text(value->valuestring, out);
  return false;
}

bool read_number(const cJSON* object, std::string_view name, double& out) {
  return read_number_value(member(object, name), out);
}

bool read_uint64_value(const cJSON* value, std::uint64_t& out, bool allow_bare_hex) {
  if (cJSON_IsNumber(value)) {
    const double number = value->valuedouble;
    if (number == 0.0) {  // minus zero counts as zero
      out = 0;
      return true;
    }
    // Beyond this limit neighbouring integers share one double, so the value sent could not be
    // known exactly.
    if (!std::isfinite(number) || number < 0.0 || number > max_exact_integer) return false;
    if (std::floor(number) != number) return false;
    out = static_cast<std::uint64_t>(number);
    return true;
  }
  if (cJSON_IsString(value) && value->valuestring != nullptr) {
    return integer_text(value->valuestring, out, allow_bare_hex);
  }
  return false;
}

float to_float(double value) {
  // Checked first because casting a double beyond float's range is undefined.
  if (value > FLT_MAX) return FLT_MAX;
  if (value < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(value);
}

std::int64_t integer_part(double value, std::int64_t low, std::int64_t high) {
  const double whole = std::trunc(value);
  if (whole <= static_cast<double>(low)) return low;
  // The largest 64-bit integer rounds up to 2^63 as a double; returning at equality keeps the cast
  // below in range.
  if (whole >= static_cast<double>(high)) return high;
  return static_cast<std::int64_t>(whole);
}

}  // namespace tessaline::platform::bambu
