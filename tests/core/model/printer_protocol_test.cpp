/*
 * Checks the table of printer drivers and the lookups around it: from a protocol value to its
 * record, and from a text id or storage number back to the value. Values without a driver share
 * one "unsupported" record, and the reverse lookups report failure through their return value and
 * leave the output alone. The names are pinned per protocol because different uses read different
 * columns.
 */
#include "core/model/printer_protocol.h"

#include <gtest/gtest.h>

#include <string>

using namespace tessaline::core;

TEST(PrinterDriverTable, ValuesWithoutDriverGiveUnsupportedRecord) {
  // 5 is a gap inside the range, 12 the first value after it, and 255 the storage id that the
  // shared record itself carries.
  for (int v : {5, 12, 200, 255}) {
    const PrinterDriver& d = printer_driver(static_cast<PrinterProtocol>(v));
    EXPECT_STREQ(d.id, "unsupported") << v;
    EXPECT_STREQ(d.display_name, "") << v;
    EXPECT_EQ(d.storage_id, 255) << v;
    EXPECT_EQ(d.dashboard, 0) << v;
    EXPECT_FALSE(printer_protocol_supported(static_cast<PrinterProtocol>(v))) << v;
  }
}

TEST(PrinterDriverTable, EveryDriverDescribesItsOwnValue) {
  for (int v = 0; v < 12; ++v) {
    // 5 has no driver; its record says 255, so the round trip below cannot hold for it.
    if (v == 5) continue;
    const auto p = static_cast<PrinterProtocol>(v);
    const PrinterDriver& d = printer_driver(p);
    EXPECT_EQ(d.protocol, p);
    EXPECT_EQ(d.storage_id, v);
    PrinterProtocol back{};
    // The loop must stop on failure: back starts as value 0, which is a real protocol and not an
    // empty mark.
    ASSERT_TRUE(printer_protocol_from_id(d.id, back)) << d.id;
    EXPECT_EQ(back, p);
    PrinterProtocol stored{};
    ASSERT_TRUE(printer_protocol_from_storage_id(static_cast<std::uint8_t>(v), stored));
    EXPECT_EQ(stored, p);
  }
  EXPECT_EQ(printer_driver(PrinterProtocol::moonraker).default_port, 7125);
  EXPECT_STREQ(printer_driver(PrinterProtocol::uniformation_sdcp).display_name, "UniFormation");
  EXPECT_EQ(printer_driver(PrinterProtocol::tinymaker).default_resin, 1);
}

// The one table of a protocol's names: every protocol value has one row, and
// each use reads its own column.
TEST(PrinterDriverTable, NamesOfEveryProtocolValue) {
  // The columns are not interchangeable. 10 and 11 have an id and a trace name but "unsupported"
  // as line name, and a value without a driver traces as "unknown".
  struct Case {
    unsigned value;
    const char* id;
    const char* display_name;
    const char* line_name;
    const char* trace_name;
  } cases[] = {
      {0, "moonraker", "Klipper", "moonraker", "moonraker"},
      {1, "bambu_lan", "Bambu Lab", "bambu", "bambu"},
      {2, "prusalink", "Prusa Research", "prusalink", "prusalink"},
      {3, "elegoo_sdcp", "ELEGOO", "elegoo_sdcp", "elegoo"},
      {4, "elegoo_cc2", "ELEGOO", "elegoo_cc2", "elegoo_cc2"},
      {5, "unsupported", "", "unsupported", "unknown"},
      {6, "uniformation_sdcp", "UniFormation", "uniformation", "uniformation"},
      {7, "tinymaker", "TinyMaker", "tinymaker", "tinymaker"},
      {8, "octoprint", "OctoPrint", "octoprint", "octoprint"},
      {9, "anycubic_kobra_signed", "Anycubic", "anycubic_kobra_signed", "anycubic"},
      {10, "formlabs", "Formlabs", "unsupported", "formlabs"},
      {11, "creality_lan", "Creality", "unsupported", "creality_lan"},
      {12, "unsupported", "", "unsupported", "unknown"},
      {255, "unsupported", "", "unsupported", "unknown"},
  };
  for (const Case& c : cases) {
    const PrinterDriver& d = printer_driver(static_cast<PrinterProtocol>(c.value));
    EXPECT_STREQ(d.id, c.id) << c.value;
    EXPECT_STREQ(d.display_name, c.display_name) << c.value;
    EXPECT_STREQ(d.line_name, c.line_name) << c.value;
    EXPECT_STREQ(d.trace_name, c.trace_name) << c.value;
  }
}

TEST(PrinterDriverTable, LookupsRefuseUnknownTextAndStorageIds) {
  // None of the refused inputs names octoprint, so any write to out would be noticed below.
  PrinterProtocol out = PrinterProtocol::octoprint;
  EXPECT_FALSE(printer_protocol_from_id("Moonraker", out));
  EXPECT_FALSE(printer_protocol_from_id("unsupported", out));
  EXPECT_FALSE(printer_protocol_from_id("", out));
  // The length of 11 keeps the NUL and the x after the nine letters. A comparison that stopped at
  // the NUL would accept this text.
  EXPECT_FALSE(printer_protocol_from_id(std::string("moonraker\0x", 11), out));
  EXPECT_FALSE(printer_protocol_from_storage_id(5, out));
  EXPECT_FALSE(printer_protocol_from_storage_id(12, out));
  EXPECT_EQ(out, PrinterProtocol::octoprint);  // untouched on failure
  ASSERT_TRUE(printer_protocol_from_id("elegoo_cc2", out));
  EXPECT_EQ(static_cast<int>(out), 4);
  ASSERT_TRUE(printer_protocol_from_storage_id(11, out));
  EXPECT_EQ(out, PrinterProtocol::creality_lan);
}

TEST(PrinterDriverTable, Capabilities) {
  EXPECT_TRUE(printer_supports(PrinterProtocol::bambu_lan, PrinterCapability::access_code));
  EXPECT_FALSE(printer_supports(PrinterProtocol::prusalink, PrinterCapability::access_code));
  EXPECT_TRUE(printer_supports(PrinterProtocol::octoprint, PrinterCapability::http_endpoint));
  // The mask has every bit set, yet creality_lan answers false although it has a driver, just like
  // the two values without one.
  EXPECT_FALSE(printer_supports(PrinterProtocol::creality_lan, 0xFFFFFFFFu));
  EXPECT_FALSE(printer_supports(static_cast<PrinterProtocol>(5), 0xFFFFFFFFu));
  EXPECT_FALSE(printer_supports(static_cast<PrinterProtocol>(12), 0xFFFFFFFFu));
}
