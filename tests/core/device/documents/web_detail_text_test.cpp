/*
 * Pins down the JSON fragments that the web detail writers append: quoted strings cut to a byte
 * limit, and floats with three decimals or null. Two helpers hand a writer a string that already
 * holds one character and strip that character again, so the tables compare just the appended
 * part. The last test runs under a decimal-comma locale, first on the number writer and then on
 * the whole text from printer_web_details_json, which cJSON must be able to parse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include <cjson/cJSON.h>

#include "core/device/documents/printer_web_details.h"
#include "core/device/documents/web_detail_text.h"
#include "support/decimal_comma_locale.h"

using namespace tessaline::core;

namespace {

// A writer that assigned instead of appending would lose its opening quote to substr(1), and each
// row would then fail.
std::string bounded(std::string_view text, std::size_t limit) {
  std::string out = "x";  // the writers append; they never replace
  web_detail::string(out, text, limit);
  return out.substr(1);
}

std::string number(bool known, float value) {
  std::string out = "x";
  web_detail::number(out, known, value);
  return out.substr(1);
}

}  // namespace

// The limit counts bytes of input, without the quotes. The expected cuts follow from moving the
// limit back while the byte there is a continuation byte: for E2 82 AC with limit 2 it goes from 2
// to 1 to 0, so nothing is written.
TEST(WebDetailString, CutsAtTheLimitNeverInsideACharacter) {
  const std::string two_byte = "\xC3\xA9";  // é
  struct Case {
    std::string text;
    std::size_t limit;
    std::string written;
  } cases[] = {
      {"", 4, "\"\""},
      {"abcd", 4, "\"abcd\""},
      {"abcde", 4, "\"abcd\""},  // no ellipsis
      {std::string(200, 'n'), 192, "\"" + std::string(192, 'n') + "\""},
      // Byte 192 is the second byte of é: cut after 191 bytes.
      {std::string(191, 'n') + two_byte + "z", 192, "\"" + std::string(191, 'n') + "\""},
      {std::string(190, 'n') + two_byte + "z", 192, "\"" + std::string(190, 'n') + two_byte + "\""},
      // Bytes 1 to N all continuation bytes: nothing is left.
      {"a\x80\x80\x80\x80", 3, "\"\""},
      {"\xE2\x82\xAC", 2, "\"\""},
      {"abc", 0, "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(bounded(c.text, c.limit), c.written) << c.text.size() << "/" << c.limit;
}

TEST(WebDetailString, EscapesOnlyQuotesBackslashesAndControlBytes) {
  struct Case {
    std::string text;
    std::string written;
  } cases[] = {
      {"line\nfeed\ttab\"quote", "\"line\\u000afeed\\u0009tab\\\"quote\""},
      {"back\\slash", "\"back\\\\slash\""},
      {std::string("\0\x1f\b\r\f", 5), "\"\\u0000\\u001f\\u0008\\u000d\\u000c\""},
      // DEL, bytes above 0x7F and broken UTF-8 pass as they are.
      {"\x7F\xFF\xC3", "\"\x7F\xFF\xC3\""},
      {"/ <b>", "\"/ <b>\""},
  };
  for (const Case& c : cases) EXPECT_EQ(bounded(c.text, 64), c.written);
  // The limit applies before escaping: the written text may be longer.
  EXPECT_EQ(bounded("\"\"\"\"", 3), "\"\\\"\\\"\\\"\"");
}

// The float nearest to 0.0005 lies slightly above it, so it rounds up to 0.001. Negative zero
// keeps its sign.
TEST(WebDetailNumber, ThreeDecimalsOrNull) {
  constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf_f = std::numeric_limits<float>::infinity();
  struct Case {
    bool known;
    float value;
    const char* written;
  } cases[] = {
      {true, 21.5f, "21.500"},  {true, -0.25f, "-0.250"}, {true, 0.0f, "0.000"},   {true, 220.0f, "220.000"},
      {true, 0.4f, "0.400"},    {true, 0.0005f, "0.001"}, {true, -0.0f, "-0.000"}, {true, 1e10f, "10000000000.000"},
      {false, 21.5f, "null"},   {true, nan_f, "null"},    {true, inf_f, "null"},   {true, -inf_f, "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(number(c.known, c.value), c.written) << c.value;
  // The largest float has 39 digits before the point, 43 characters in all; a short fixed buffer
  // would cut it.
  EXPECT_EQ(number(true, std::numeric_limits<float>::max()), "340282346638528859811704183484516925440.000");
}

// The numbers must not follow the process locale: a device set to a
// decimal-comma language would otherwise write 21,500 and break the JSON.
using DecimalCommaLocale = test_support::DecimalCommaLocale;

TEST_F(DecimalCommaLocale, NumbersKeepTheDecimalPoint) {
  char printed[32];
  std::snprintf(printed, sizeof printed, "%.3f", 21.5);
  ASSERT_STREQ(printed, "21,500") << "the locale is not in effect, so this test would prove nothing";

  EXPECT_EQ(number(true, 21.5f), "21.500");
  EXPECT_EQ(number(true, -0.25f), "-0.250");

  JobState job;
  job.nozzle_current_c = 21.5f;
  job.nozzle_current_known = true;
  job.speed_percent = 99.75f;
  job.speed_known = true;
  const std::string details = printer_web_details_json(job, false);
  // The comma in the searched text also fixes the last digit: 21.5001 would not match.
  EXPECT_NE(details.find("\"nozzle_c\":21.500,"), std::string::npos) << details;
  EXPECT_NE(details.find("\"speed_percent\":99.750,"), std::string::npos) << details;
  cJSON* root = cJSON_ParseWithLength(details.data(), details.size());
  ASSERT_NE(root, nullptr) << details;
  const cJSON* temperatures = cJSON_GetObjectItemCaseSensitive(root, "temperatures");
  // 21.5 is exact in float and double, so the comparison needs no tolerance.
  EXPECT_DOUBLE_EQ(cJSON_GetObjectItemCaseSensitive(temperatures, "nozzle_c")->valuedouble, 21.5);
  cJSON_Delete(root);
}
