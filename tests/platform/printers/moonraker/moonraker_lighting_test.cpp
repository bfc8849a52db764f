/*
 * Checks how one light is picked from a list of Moonraker object names. Each name gets a score,
 * the single best one wins, and a tie at the top yields a descriptor of kind 0. Scores are not
 * visible here; the tests infer them from which name is chosen.
 */
#include "platform/printers/moonraker/moonraker_lighting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tessaline::platform::discover_moonraker_light;

TEST(MoonrakerLighting, ScoresConfigurationNames) {
  // Each name alone against "led top_light" (100): a 120 or 115 wins, a 100
  // ties (no light), an 80 or 0 loses.
  struct Ranked {
    const char* object;
    const char* expect;  // chosen object, or "" for none
  };
  const Ranked cases[] = {
      {"led chamber_light", "led chamber_light"},
      {"led Chamber-LED", "led Chamber-LED"},
      {"output_pin case_lamp", "output_pin case_lamp"},
      {"output_pin caselight", "output_pin caselight"},
      {"pwm_tool printer_light", "pwm_tool printer_light"},
      {"neopixel Work Light", "neopixel Work Light"},
      {"dotstar main_light", "dotstar main_light"},
      {"pca9533 lamp", ""},              // 100 ties with top_light
      {"pca9632 led", "led top_light"},  // 80
      {"led chamber_fan", "led top_light"},
      {"led status_led", "led top_light"},
      {"led led_strip", "led top_light"},
  };
  for (const Ranked& c : cases) {
    // The rival stands first, so a win by the other name comes from its score and not from its
    // position.
    const auto light = discover_moonraker_light({"led top_light", c.object});
    EXPECT_EQ(light.object, c.expect) << c.object;
  }
  // Alone, a bare "led" is still a light.
  const auto bare = discover_moonraker_light({"heater_bed", "led LED"});
  EXPECT_EQ(bare.kind, 1);
  EXPECT_EQ(bare.config, "LED");
}

TEST(MoonrakerLighting, TiesAtTheTopLeaveNoLight) {
  EXPECT_EQ(discover_moonraker_light({"led chamber_light", "output_pin chamber_light"}).kind, 0);
  // The lower-scored top_light must not step in when the two best cancel each other out.
  EXPECT_EQ(
      discover_moonraker_light({"led chamber_light", "output_pin caselight", "neopixel top_light"}).kind, 0);
  // Tries both orders, since the result must depend on the scores alone.
  for (const auto& names : {std::vector<std::string>{"neopixel top_light", "led chamber_light"},
                            std::vector<std::string>{"led chamber_light", "neopixel top_light"}}) {
    EXPECT_EQ(discover_moonraker_light(names).object, "led chamber_light");
  }
}

TEST(MoonrakerLighting, DescriptorKeepsKindAndConfigCase) {
  const auto pin = discover_moonraker_light({"output_pin printer_light", "led lamp"});
  // An output_pin gives kind 2, against 1 for an led; config is the object name without its
  // prefix.
  EXPECT_EQ(pin.kind, 2);
  EXPECT_EQ(pin.object, "output_pin printer_light");
  EXPECT_EQ(pin.config, "printer_light");
  EXPECT_EQ(discover_moonraker_light({"led Chamber_Light"}).config, "Chamber_Light");
  // Prefixes are compared exactly and need a name after them.
  EXPECT_EQ(discover_moonraker_light({"led "}).kind, 0);
  // Capitals matter in the prefix only: "led LED" above is accepted because there they stand in
  // the name.
  EXPECT_EQ(discover_moonraker_light({"LED chamber_light"}).kind, 0);
  EXPECT_EQ(discover_moonraker_light({}).kind, 0);
}

}  // namespace
