/*
 * Checks the reduction of a Moonraker command list to a small JSON object that keeps the names of
 * lighting commands and replaces their help texts with null. Unsuitable names are skipped one by
 * one, while a malformed or oversized reply is refused as a whole and gives an empty string.
 */
#include "core/documents/moonraker_lighting_inventory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tessaline::core::moonraker_lighting_inventory;

// Leaves two objects open, so each expected text ends in two braces.
const std::string head = "{\"representation\":\"lighting_command_inventory\",\"result\":{";

std::string reply_of(const std::string& members) { return "{\"result\":{" + members + "}}"; }

// n commands named L<i>_LED, each with a string help text.
std::string led_commands(int n) {
  std::string members;
  for (int i = 0; i < n; ++i) {
    if (i > 0) members += ",";
    members += "\"L" + std::to_string(i) + "_LED\":\"help\"";
  }
  return members;
}

// BAD NAME_LED is dropped for its space although it ends like a lighting command.
TEST(MoonrakerLightingInventory, KeepsLightingCommandsInOrder) {
  EXPECT_EQ(moonraker_lighting_inventory(reply_of(
                "\"SET_LED\":\"Set LED\",\"SET_PIN\":\"Set pin\",\"G28\":\"Home\",\"LIGHTS_ON\":\"x\","
                "\"set-lamp\":\"y\",\"BAD NAME_LED\":\"z\"")),
            head + "\"SET_LED\":null,\"SET_PIN\":null,\"LIGHTS_ON\":null,\"set-lamp\":null}}");
  EXPECT_EQ(moonraker_lighting_inventory(reply_of("")), head + "}}");
  // A name of 65 bytes is skipped silently.
  EXPECT_EQ(moonraker_lighting_inventory(reply_of("\"" + std::string(61, 'A') + "_LED\":\"x\"")),
            head + "}}");
}

// Several replies start with a valid SET_LED, which must not survive as a partial result.
TEST(MoonrakerLightingInventory, RefusesWholeReply) {
  const std::string refused[] = {
      "",
      "not json",
      "{\"result\":[]}",
      "{\"other\":{}}",
      reply_of("\"SET_LED\":\"x\",\"G1\":1"),           // a help text that is no string
      reply_of("\"SET_LED\":\"x\",\"SET_LED\":\"y\""),  // duplicate member
      reply_of("\"SET_LED\":\"x\"") + " trailing",
  };
  for (const std::string& reply : refused) EXPECT_EQ(moonraker_lighting_inventory(reply), "") << reply;
}

// Too many commands refuse the reply instead of cutting the list at 64.
TEST(MoonrakerLightingInventory, BoundsCommandsAndSize) {
  EXPECT_NE(moonraker_lighting_inventory(reply_of(led_commands(64))), "");
  EXPECT_EQ(moonraker_lighting_inventory(reply_of(led_commands(65))), "");

  std::string exact = reply_of("\"SET_LED\":\"x\",\"PAD\":\"\"");
  // The reply ends in a quote and two braces, so three bytes from the end is inside the PAD text.
  // PAD is no lighting command and does not affect the output.
  exact.insert(exact.size() - 3, 32768 - exact.size(), 'p');  // grow the PAD help text
  ASSERT_EQ(exact.size(), 32768u);
  EXPECT_EQ(moonraker_lighting_inventory(exact), head + "\"SET_LED\":null}}");
  // One byte more, 32769, is refused.
  exact.insert(exact.size() - 3, "p");
  EXPECT_EQ(moonraker_lighting_inventory(exact), "");
}

}  // namespace
