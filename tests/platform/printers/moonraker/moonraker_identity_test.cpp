/*
 * Checks how a Moonraker printer's brand and model are derived from the text of printer.cfg and
 * from its object list. config_metadata reads one labelled value, and identify lets factory
 * signatures override such metadata and reports in evidence which source decided. brand_for
 * reduces a brand text to a short key.
 */
#include "platform/printers/moonraker/moonraker_identity.h"

#include <gtest/gtest.h>

namespace mi = tessaline::platform::moonraker_identity;

TEST(MoonrakerIdentity, MetadataLines) {
  // Names match without regard to case, a leading "#" and surrounding blanks are dropped, and the
  // last line counts even without a newline.
  const std::string cfg =
      "[printer]\n"
      "#  Manufacturer :  Creality   \n"
      "# model:\n"
      "model: second\n"
      "this line mentions model without a colon\n"
      "brand: Fallback";
  EXPECT_EQ(mi::config_metadata(cfg, "MANUFACTURER"), "Creality");
  EXPECT_EQ(mi::config_metadata(cfg, "model"), "");  // first match wins, even empty
  EXPECT_EQ(mi::config_metadata(cfg, "brand"), "Fallback");
  EXPECT_EQ(mi::config_metadata(cfg, "missing"), "");
  EXPECT_EQ(mi::config_metadata("", "model"), "");
  EXPECT_EQ(mi::trim(" \t\v\f\r\n x y \n"), "x y");
  EXPECT_EQ(mi::trim(" \t "), "");

  // An empty manufacturer does not end the search: the brand line is used next, and "Voron Design"
  // shortens to the key voron.
  const mi::Identity id = mi::identify(true, "# manufacturer:\n# brand: Voron Design\nmodel: 2.4\n", "");
  EXPECT_EQ(id.brand, "Voron Design");
  EXPECT_EQ(id.model, "2.4");
  EXPECT_EQ(id.brand_key, "voron");
  EXPECT_EQ(id.evidence, "printer.cfg metadata");

  // With false as the first argument the text is ignored, although it names a manufacturer.
  const mi::Identity unread = mi::identify(false, "manufacturer: Creality\n", "");
  EXPECT_EQ(unread.brand, "");
  EXPECT_EQ(unread.evidence, "");
}

TEST(MoonrakerIdentity, FactorySignaturesOverrideMetadataInOrder) {
  struct Case {
    const char* config;
    const char* objects;
    const char* brand;
    const char* model;
    // Empty when the brand maps to no key: the Acme row keeps its brand text all the same.
    const char* key;
    const char* evidence;
  };
  // The first row holds plain metadata beside F008, and the signature replaces both "Other" and
  // "X". The text f021 also stands in the K2 Series row, but next to "Snapmaker U1" it does not
  // turn the result into Creality.
  const Case cases[] = {
      {"manufacturer: Other\nmodel: X\n# F008\n", "", "Creality", "K2 Plus", "creality",
       "Creality K2 Plus factory configuration"},
      {"[PRTOUCH_V3]\n[stepper_z1]\n[z_tilt]\n[box]\n", "", "Creality", "K2 Plus", "creality",
       "Creality K2 Plus factory configuration"},
      // Three of the four K2 Plus markers fall through to the next rows.
      {"prtouch_v3 [stepper_z1] [z_tilt] # f021", "", "Creality", "K2 Series", "creality",
       "Creality K2 Series factory configuration"},
      {"[fm175xx_reader]\n", "[\"flow_calibrator\",\"mcu e3\"]", "Snapmaker", "U1", "snapmaker",
       "Snapmaker U1 factory configuration"},
      {"# Snapmaker U1 # f021", "", "Snapmaker", "U1", "snapmaker",
       "Snapmaker U1 factory configuration"},
      {"# QIDI Plus 4\n", "", "QIDI Tech", "Plus4", "qidi", "QIDI Plus4 configuration header"},
      {"model: SV08\n[include /home/sovol/printer_data/config/x.cfg]\n", "", "Sovol", "SV08", "sovol",
       "Sovol factory configuration path"},
      {"manufacturer: Rat Rig\nmodel: V-Core\n", "", "Rat Rig", "V-Core", "ratrig",
       "printer.cfg metadata"},
      {"manufacturer: Acme\n", "", "Acme", "", "", "printer.cfg metadata"},
  };
  for (const Case& c : cases) {
    const mi::Identity id = mi::identify(true, c.config, c.objects);
    EXPECT_EQ(id.brand, c.brand) << c.config;
    EXPECT_EQ(id.model, c.model) << c.config;
    EXPECT_EQ(id.brand_key, c.key) << c.config;
    EXPECT_EQ(id.evidence, c.evidence) << c.config;
  }

  // Without printer.cfg only the object list can identify the printer.
  const mi::Identity objects_only = mi::identify(false, "", "fm175xx_reader flow_calibrator mcu e3");
  // Here fm175xx_reader comes from the object list instead of the config, and the list is plain
  // words instead of JSON; the result is the same.
  EXPECT_EQ(objects_only.brand, "Snapmaker");
  EXPECT_EQ(mi::identify(false, "", "").evidence, "");
}

TEST(MoonrakerIdentity, BrandKeys) {
  EXPECT_EQ(mi::brand_for("RATRIG"), "ratrig");
  EXPECT_EQ(mi::brand_for("my rat rig build"), "ratrig");
  EXPECT_EQ(mi::brand_for("Voron"), "voron");
  EXPECT_EQ(mi::brand_for("Klipper"), "klipper");
  // Both names occur in the text, so klipper must not be settled on before creality has been
  // tried.
  EXPECT_EQ(mi::brand_for("Creality Klipper"), "creality");
  EXPECT_EQ(mi::brand_for("Nobody"), "");
  EXPECT_EQ(mi::brand_for(""), "");
}
