/*
 * Fixes how a language tag becomes one of six codes, and the wording of a print job's activity and
 * status lines. The support check accepts exact codes, while normalizing takes loose tags and
 * falls back to en. Both job tables fill a fresh JobState for each row, so fields a row leaves out
 * keep their defaults. The activity line is built from counter, timer, step, toolhead and phase,
 * and the status line shows it just when condition and phase allow. The expected lines are English
 * although the tests pass fr and pl.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/device/locale/device_language.h"

using namespace tessaline::core;

// "zh" is refused here although normalize_language turns it into "zh-CN", so a raw tag has to be
// normalized before this check.
TEST(DeviceLanguage, SupportedCodesAreExact) {
  for (const char* code : {"en", "pl", "es", "fr", "de", "zh-CN"}) EXPECT_TRUE(supported_language(code)) << code;
  for (const char* code : {"zh", "zh-cn", "EN", "en-US", "", "pt"}) EXPECT_FALSE(supported_language(code)) << code;
}

// The first two letters decide, in either case: "plx" gives pl, and "zh_TW" gives zh-CN. A tag
// that is too short or starts otherwise gives en.
TEST(DeviceLanguage, NormalizeLooksAtThePrimarySubtag) {
  struct Case {
    const char* tag;
    const char* code;
  } cases[] = {
      {"pl_PL", "pl"}, {"PL", "pl"},       {"plx", "pl"},     {"DE_at", "de"},   {"de", "de"},
      {"es-MX", "es"}, {"fr_CA", "fr"},    {"zh", "zh-CN"},   {"zh_TW", "zh-CN"}, {"ZH-Hant", "zh-CN"},
      {"en_GB", "en"}, {"pt-BR", "en"},    {"english", "en"}, {"", "en"},       {"d", "en"},
      {"_p", "en"},    {"\xC3\xA9s", "en"},
  };
  for (const Case& c : cases) EXPECT_STREQ(normalize_language(c.tag), c.code) << c.tag;
}

TEST(DeviceLanguage, LocalizedTextReplacesTwoTextsInAnyLanguage) {
  for (const char* language : {"en", "pl", "zh-CN", "xx", ""}) {
    EXPECT_EQ(localized_text(language, "Elapsed"), "Printing for");
    EXPECT_EQ(localized_text(language, "End at"), "Ends at");
  }
  const std::string_view other = "Printing";
  // Comparing pointers shows that an unreplaced text is not copied: the result points into the
  // caller's characters and is valid only as long as they are.
  EXPECT_EQ(localized_text("de", other).data(), other.data());  // the same view
  EXPECT_EQ(localized_text("en", "elapsed"), "elapsed");
}

// The rows fix an order of precedence. A leveling counter with a total above 0 beats step, timer
// and toolhead; a total of 0 drops it. In the preheating step a timer beats the toolhead, so value
// 0 with toolhead 3 gives "Preheating: 0 s" and no T4.
TEST(DeviceLanguage, ActivityLine) {
  struct Case {
    const char* what;
    JobPhase phase;
    PrinterActivity activity;
    // Names the activity when the enum says none: 2 is "Checking tools", 5 is "Scanning bed". 6 is
    // out of range, and the phase gives the text.
    std::uint8_t step;
    std::uint16_t current;
    std::uint16_t total;
    // Seconds left or passed are not told apart here; 0 is a real value and -1 means there is
    // none.
    std::int32_t value;
    // Counts from 0 and is printed one higher, so 11 gives T12. Both -1 and 12 leave the suffix
    // out.
    std::int32_t toolhead;
    const char* line;
  } cases[] = {
      {"leveling counted", JobPhase::preparing, PrinterActivity::bed_leveling, 0, 3, 25, -1, -1, "Leveling: 3/25"},
      {"counting beats the step", JobPhase::preparing, PrinterActivity::bed_leveling, 3, 2, 5, 7, 1,
       "Leveling: 2/5"},
      {"leveling without counter", JobPhase::preparing, PrinterActivity::bed_leveling, 0, 3, 0, -1, -1,
       "Leveling the bed"},
      {"counter on another activity", JobPhase::preparing, PrinterActivity::homing, 0, 3, 25, -1, -1,
       "Homing toolhead"},
      {"preheating timer", JobPhase::preparing, PrinterActivity::none, 4, 0, 0, 120, -1, "Preheating: 120 s"},
      {"preheating timer zero", JobPhase::preparing, PrinterActivity::none, 4, 0, 0, 0, 3, "Preheating: 0 s"},
      {"preheating on a toolhead", JobPhase::preparing, PrinterActivity::none, 4, 0, 0, -1, 0, "Preheating / T1"},
      {"timer on another step", JobPhase::preparing, PrinterActivity::none, 2, 0, 0, 120, -1, "Checking tools"},
      {"nozzle heating on T2", JobPhase::preparing, PrinterActivity::nozzle_heating, 0, 0, 0, -1, 1,
       "Heating nozzle / T2"},
      {"last toolhead", JobPhase::printing, PrinterActivity::none, 0, 0, 0, -1, 11, "Printing / T12"},
      {"toolhead out of range", JobPhase::printing, PrinterActivity::none, 0, 0, 0, -1, 12, "Printing"},
      {"printing plain", JobPhase::printing, PrinterActivity::none, 0, 0, 0, -1, -1, "Printing"},
      {"scanning bed", JobPhase::printing, PrinterActivity::none, 5, 0, 0, -1, -1, "Scanning bed"},
      {"step out of range", JobPhase::printing, PrinterActivity::none, 6, 0, 0, -1, -1, "Printing"},
      {"no phase", JobPhase::unknown, PrinterActivity::none, 0, 0, 0, -1, -1, "Unavailable"},
  };
  for (const Case& c : cases) {
    JobState job;
    job.phase = c.phase;
    job.activity = c.activity;
    job.activity_step = c.step;
    job.activity_current = c.current;
    job.activity_total = c.total;
    job.activity_value = c.value;
    job.activity_toolhead = c.toolhead;
    EXPECT_EQ(localized_activity_text("fr", job), c.line) << c.what;
  }
}

// The activity is shown when it is preferred, is not none, the condition is normal or ready, and
// the job is not paused. Busy and attention replace the line whatever the phase: a paused job that
// needs attention reads "Needs attention". An unknown condition falls back to the phase.
TEST(DeviceLanguage, StatusLine) {
  struct Case {
    const char* what;
    JobPhase phase;
    PrinterActivity activity;
    bool preferred;
    PrinterCondition condition;
    const char* line;
  } cases[] = {
      {"prefers the activity", JobPhase::printing, PrinterActivity::filament_changing, true,
       PrinterCondition::normal, "Changing filament"},
      {"ready counts as fine", JobPhase::preparing, PrinterActivity::homing, true, PrinterCondition::ready,
       "Homing toolhead"},
      {"busy wins", JobPhase::printing, PrinterActivity::filament_changing, true, PrinterCondition::busy,
       "Printer busy"},
      {"not preferred", JobPhase::printing, PrinterActivity::filament_changing, false, PrinterCondition::normal,
       "Printing"},
      {"derived activity does not count", JobPhase::printing, PrinterActivity::none, true,
       PrinterCondition::normal, "Printing"},
      {"paused", JobPhase::paused, PrinterActivity::filament_changing, true, PrinterCondition::normal, "Paused"},
      {"attention", JobPhase::paused, PrinterActivity::none, false, PrinterCondition::attention,
       "Needs attention"},
      {"unknown condition", JobPhase::printing, PrinterActivity::homing, true, PrinterCondition::unknown,
       "Printing"},
  };
  for (const Case& c : cases) {
    JobState job;
    job.phase = c.phase;
    job.activity = c.activity;
    job.activity_text_preferred = c.preferred;
    job.condition = c.condition;
    EXPECT_EQ(localized_job_status("pl", job), c.line) << c.what;
  }
}
