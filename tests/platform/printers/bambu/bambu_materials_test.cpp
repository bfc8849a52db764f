// The material and toolhead steps of the Bambu report parser: AMS units,
// external and virtual spools, what feeds, the newer firmware's extruders
// and the nozzle of single-nozzle printers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/printers/bambu/bambu_report_parser.h"

namespace {

using tessaline::core::ConnectionState;
using tessaline::core::JobState;
using tessaline::core::MaterialSlot;
using tessaline::core::PrinterSnapshot;
using tessaline::platform::parse_bambu_report;

// Wraps the members in a print object and keeps only the job of the result. The members must be a
// comma-separated list with balanced braces, or the text is no JSON. Job tracking starts afresh on
// each call, so state passes between reports only through the previous snapshot.
JobState parse_job(const std::string& print_members, const PrinterSnapshot& previous = {}) {
  return parse_bambu_report(R"({"print":{)" + print_members + "}}", previous, {}, 1, 1000).snapshot.job;
}

// Turns a parsed job back into the previous snapshot for the next call. It is marked online
// because some partial reports count as status only when the printer was online before.
PrinterSnapshot with_job(const JobState& job) {
  PrinterSnapshot snapshot;
  snapshot.connection = ConnectionState::online;
  snapshot.job = job;
  return snapshot;
}

// Leaves the outer ams object open so that a test can append members such as tray_now to it. The
// caller has to add the closing brace, even when it appends nothing.
const std::string unit_1_tray_2 = R"("ams":{"ams":[{"id":"1","tray":[{"id":"2","tray_type":"PLA"}]}])";
const std::string external = R"("vt_tray":{"id":"254","tray_type":"PETG","tray_color":"112233"})";

TEST(BambuMaterials, TrayNowNamesTheFeedingSlot) {
  // The fixture has unit 1, tray 2. It is named by 6, which is 1 * 4 + 2, and also by 258, which
  // is 0x0102 with the unit in the high byte and the tray in the low one. 254 names the external
  // spool. 5 would be unit 1, tray 1, which the report does not hold, so nothing feeds.
  const struct {
    const char* tray_now;
    bool slot_feeds;
    bool external_feeds;
  } cases[] = {{"6", true, false}, {"258", true, false}, {"254", false, true}, {"5", false, false}, {"-1", false, false}};
  for (const auto& c : cases) {
    const JobState job = parse_job(unit_1_tray_2 + R"(,"tray_now":")" + c.tray_now + "\"}," + external);
    // An assertion rather than an expectation, since the next lines index the list and would read
    // past its end if it were empty.
    ASSERT_EQ(job.materials.slots.size(), 1u);
    EXPECT_EQ(job.materials.slots[0].source_unit, 1);
    EXPECT_EQ(job.materials.slots[0].source_slot, 2);
    EXPECT_EQ(job.materials.slots[0].feeding, c.slot_feeds) << c.tray_now;
    ASSERT_EQ(job.materials.external_spools.size(), 1u);
    EXPECT_EQ(job.materials.external_spools[0].feeding, c.external_feeds) << c.tray_now;
    // The compatibility slot mirrors the sole external spool, including its feeding flag, but
    // carries 255 as its source unit.
    EXPECT_EQ(job.materials.compatibility_slot.source_unit, 255) << "the one external spool";
    EXPECT_EQ(job.materials.compatibility_slot.feeding, c.external_feeds);
  }
}

TEST(BambuMaterials, WithoutTrayNowEachSlotKeepsWhatItWas) {
  JobState job = parse_job(unit_1_tray_2 + R"(,"tray_now":"6"})");
  ASSERT_TRUE(job.materials.slots[0].feeding);
  // This report has no tray_now, so the feeding flag can only come from the previous snapshot.
  job = parse_job(unit_1_tray_2 + "}", with_job(job));
  EXPECT_TRUE(job.materials.slots[0].feeding);
  // The new tray takes the same place in the list as the old one but has id 3 instead of 2. The
  // flag is carried over by unit and tray id, not by list position, so it must not pass to this
  // tray.
  job = parse_job(R"("ams":{"ams":[{"id":"1","tray":[{"id":"3","tray_type":"PLA"}]}]})", with_job(job));
  EXPECT_FALSE(job.materials.slots[0].feeding) << "another slot was not feeding before";
}

TEST(BambuMaterials, TraysSayWhatTheyHold) {
  // A tray with only an id is not installed, while an empty tray_type already makes it so. Eight
  // colour digits are kept as they are, six get FF appended, and other lengths or non-hexadecimal
  // digits give 0. The remainder is cut to a whole number and capped at 100. A readable remain of
  // -1 wins over remaining; only an unreadable one falls through to it.
  const struct {
    const char* tray;
    bool installed;
    const char* material;
    std::uint32_t color;
    std::int32_t remaining;
  } cases[] = {
      {R"({"id":"3"})", false, "", 0, -1},
      {R"({"tray_type":""})", true, "", 0, -1},
      {R"({"tray_type":"PLA","tray_color":"11223344","remain":87})", true, "PLA", 0x11223344, 87},
      {R"({"type":"ABS","color":"#A0B0C0","remaining":"40"})", true, "ABS", 0xA0B0C0FF, 40},
      {R"({"tray_color":"a0b0c0"})", true, "", 0xA0B0C0FF, -1},
      {R"({"tray_color":"12345"})", true, "", 0, -1},
      {R"({"tray_color":"GGHHII"})", true, "", 0, -1},
      {R"({"tray_color":""})", true, "", 0, -1},
      {R"({"tray_type":"PLA","remain":150})", true, "PLA", 0, 100},
      {R"({"tray_type":"PLA","remain":42.9})", true, "PLA", 0, 42},
      // A spool without a readable tag: its remainder is unknown, not empty.
      {R"({"tray_type":"PLA","remain":-1})", true, "PLA", 0, -1},
      {R"({"tray_type":"PLA","remain":-1,"remaining":30})", true, "PLA", 0, -1},
      {R"({"tray_type":"PLA","remain":"x","remaining":30})", true, "PLA", 0, 30},
      {R"({"tray_type":5,"type":"TPU"})", true, "TPU", 0, -1},
  };
  for (const auto& c : cases) {
    // Neither the unit nor, in most rows, the tray has an id, so the parser numbers them by their
    // place in the lists, starting from 0.
    const JobState job = parse_job(std::string(R"("ams":{"ams":[{"tray":[)") + c.tray + "]}]}");
    ASSERT_EQ(job.materials.slots.size(), 1u) << c.tray;
    const MaterialSlot& slot = job.materials.slots[0];
    EXPECT_EQ(slot.installed, c.installed) << c.tray;
    EXPECT_EQ(slot.material, c.material) << c.tray;
    EXPECT_EQ(slot.color, c.color) << c.tray;
    EXPECT_EQ(slot.remaining_percent, c.remaining) << c.tray;
    EXPECT_EQ(slot.source_unit, 0) << "ids default to positions";
  }
}

TEST(BambuMaterials, ListsAreCappedAndIdsChecked) {
  std::string virtual_slots;
  // Seventeen spools are one more than the list takes, so the last one must be dropped rather than
  // stored.
  for (int i = 0; i < 17; ++i) virtual_slots += std::string(i ? "," : "") + R"({"id":")" + std::to_string(i) + R"(","tray_type":"PLA"})";
  JobState job = parse_job(R"("vir_slot":[)" + virtual_slots + "]");
  EXPECT_EQ(job.materials.external_spools.size(), 16u);

  // Unit 256 is out of range and takes its tray with it. In unit 2, tray 16 is refused while tray
  // 15, the highest id allowed, stays, so one slot is left from three.
  job = parse_job(R"("ams":{"ams":[{"id":"256","tray":[{"tray_type":"PLA"}]},{"id":"2","tray":[{"id":"16","tray_type":"PLA"},{"id":"15","tray_type":"PLA"}]}]})");
  ASSERT_EQ(job.materials.slots.size(), 1u);
  EXPECT_EQ(job.materials.slots[0].source_unit, 2);
  EXPECT_EQ(job.materials.slots[0].source_slot, 15);

  std::string units;
  // Twenty units of four trays make 80 slots, cut to 64 in the result. Trays without members still
  // take up slots, or the list would be empty.
  for (int u = 0; u < 20; ++u) {
    units += std::string(u ? "," : "") + R"({"tray":[{},{},{},{}]})";
  }
  job = parse_job(R"("ams":{"ams":[)" + units + "]}");
  EXPECT_EQ(job.materials.slots.size(), 64u);

  // Null empties a list; another type leaves it.
  PrinterSnapshot previous = with_job(parse_job(unit_1_tray_2 + "}," + external));
  // A number is no unit list and an array is no single spool, so both members are passed over and
  // the earlier lists survive.
  job = parse_job(R"("ams":{"ams":5},"vt_tray":[])", previous);
  EXPECT_EQ(job.materials.slots.size(), 1u);
  EXPECT_EQ(job.materials.external_spools.size(), 1u);
  // An explicit null differs from both a missing member and a wrong type: it says that there is
  // nothing, so the earlier entries go.
  job = parse_job(R"("ams":{"ams":null},"vt_tray":null)", previous);
  EXPECT_TRUE(job.materials.slots.empty());
  EXPECT_TRUE(job.materials.external_spools.empty());
  // The earlier spool came from vt_tray, yet a null vir_slot under the device clears it, because
  // both members feed the same list.
  job = parse_job(R"("device":{"ams":{"vir_slot":null}})", previous);
  EXPECT_TRUE(job.materials.external_spools.empty());
}

TEST(BambuMaterials, ExtrudersCountAndPickTheActiveToolhead) {
  // The state packs two numbers: 18 is 0x12, with the count 2 in the low four bits and the active
  // toolhead 1 in the next four.
  JobState job = parse_job(R"("device":{"extruder":{"state":18,"info":[{"id":0,"temp":210},{"id":1,"temp":14418140}]}})");
  EXPECT_EQ(job.toolhead_count, 2u);
  EXPECT_EQ(job.active_toolhead, 1);
  EXPECT_FALSE(job.toolheads[0].active);
  EXPECT_TRUE(job.toolheads[1].active);
  EXPECT_FLOAT_EQ(job.toolheads[0].current_c, 210.0f);
  EXPECT_FALSE(job.toolheads[0].target_known);
  // 14418140 packs a target of 220 over a current of 220.
  EXPECT_TRUE(job.toolheads[1].target_known);
  EXPECT_TRUE(job.nozzle_current_known) << "the active toolhead's temperature";
  // The job's nozzle temperature is taken from toolhead 1, the active one, and not from the first
  // in the list.
  EXPECT_FLOAT_EQ(job.nozzle_current_c, job.toolheads[1].current_c);
  EXPECT_TRUE(job.nozzle_target_known);

  // 13 is 0x0D, so the low four bits would give a count of 13. With that refused, the highest id,
  // 2, makes the count 3 although only two extruders are listed. The next four bits are 0, hence
  // active toolhead 0.
  job = parse_job(R"("device":{"extruder":{"state":13,"info":[{"id":0},{"id":2}]}})");
  EXPECT_EQ(job.toolhead_count, 3u) << "a count above 12 is ignored; the ids count";
  EXPECT_EQ(job.active_toolhead, 0);
}

TEST(BambuMaterials, TemperaturesComeInThreeForms) {
  // The forms are a plain number, a packed number with the target in the high 16 bits, and an
  // object. Each half is judged by itself, so one may be known without the other. In the object, a
  // target of 600 is out of range and the parser goes on to tar.
  const struct {
    const char* temp;
    bool current_known;
    float current;
    bool target_known;
    float target;
  } cases[] = {
      {"14418135", true, 215.0f, true, 220.0f},  // (220 << 16) | 215
      {"210", true, 210.0f, false, 0.0f},
      {"\"210\"", true, 210.0f, false, 0.0f},
      {"800", false, 0.0f, false, 0.0f},
      {"14483455", false, 0.0f, true, 220.0f},  // low half 0xFFFF: no current
      {R"({"cur":"25.5","target":600,"tar":60})", true, 25.5f, true, 60.0f},
      {"-10.5", true, -10.5f, false, 0.0f},
      {"true", false, 0.0f, false, 0.0f},
  };
  for (const auto& c : cases) {
    const JobState job =
        parse_job(std::string(R"("device":{"extruder":{"info":[{"id":0,"temp":)") + c.temp + "}]}}");
    const auto& head = job.toolheads[0];
    EXPECT_EQ(head.current_known, c.current_known) << c.temp;
    // The value is compared only when it is known; while the flag is false, readers must not rely
    // on the number beside it.
    if (c.current_known) {
      EXPECT_FLOAT_EQ(head.current_c, c.current) << c.temp;
    }
    EXPECT_EQ(head.target_known, c.target_known) << c.temp;
    if (c.target_known) {
      EXPECT_FLOAT_EQ(head.target_c, c.target) << c.temp;
    }
  }
}

TEST(BambuMaterials, DeviceTemperaturesFillOnlyWhatThePrintLevelLeft) {
  // The packed bed number offers both a current and a target of 60. The print level has already
  // given the current, so only the target is taken from it. Losing this order would overwrite 50
  // with 60.
  JobState job = parse_job(R"("bed_temper":50,"device":{"bed":{"info":{"temp":3932220}},"ctc":{"info":{"temp":35}}})");
  EXPECT_FLOAT_EQ(job.bed_current_c, 50.0f) << "the print level wins";
  EXPECT_TRUE(job.bed_target_known);
  EXPECT_FLOAT_EQ(job.bed_target_c, 60.0f);  // 3932220 = (60 << 16) | 60
  EXPECT_TRUE(job.chamber_current_known);
  EXPECT_FLOAT_EQ(job.chamber_current_c, 35.0f);
  // The same readings in a flatter shape: the bed value directly under the device, and the chamber
  // value without an info object.
  job = parse_job(R"("device":{"bed_temp":45,"chamber":{"temp":30}})");
  EXPECT_FLOAT_EQ(job.bed_current_c, 45.0f);
  EXPECT_FLOAT_EQ(job.chamber_current_c, 30.0f);
}

TEST(BambuMaterials, ExtruderSelectionsDecideWhatFeeds) {
  // The third spool has an id but no material, so it is listed without being installed. That is
  // what keeps it from feeding below.
  const std::string spools =
      R"("vir_slot":[{"id":"254","tray_type":"PLA"},{"id":"255","tray_type":"PETG"},{"id":"253"}],)";
  JobState job = parse_job(spools + R"("device":{"extruder":{"state":1,"info":[{"id":0,"snow":65534}]}})");
  ASSERT_EQ(job.materials.external_spools.size(), 3u);
  EXPECT_TRUE(job.materials.external_spools[0].feeding) << "0xFFFE matches every installed external spool";
  EXPECT_TRUE(job.materials.external_spools[1].feeding);
  EXPECT_FALSE(job.materials.external_spools[2].feeding) << "not installed";
  // Neither number makes the first spool feed. 65535 is 0xFFFF, one above the 0xFFFE that matches,
  // so the comparison must be exact.
  for (const char* ignored : {"255", "65535"}) {
    job = parse_job(spools + R"("device":{"extruder":{"state":1,"info":[{"id":0,"snow":)" + ignored + "}]}}");
    EXPECT_FALSE(job.materials.external_spools[0].feeding) << ignored;
  }
  // The two sources disagree here: tray_now points to an external spool, while 258 (0x0102) points
  // to unit 1, tray 2. The extruder's selection must win.
  job = parse_job(unit_1_tray_2 + R"(,"tray_now":"254"},)" +
                  R"("device":{"extruder":{"state":1,"info":[{"id":0,"snow":258}]}})");
  EXPECT_TRUE(job.materials.slots[0].feeding) << "unit 1, tray 2 as the extruder says";
}

TEST(BambuMaterials, ActiveToolheadShowsWhatFeedsItExternalSpoolFirst) {
  // The print-level temperature is enough to create toolhead 0 and make it active. The feeding
  // slot, 6 = 1 * 4 + 2, then passes its material on to that toolhead.
  JobState job = parse_job(unit_1_tray_2 + R"(,"tray_now":"6"},"nozzle_temper":200)");
  EXPECT_EQ(job.toolhead_count, 1u) << "print-level nozzle makes toolhead 0";
  EXPECT_TRUE(job.toolheads[0].present);
  EXPECT_TRUE(job.toolheads[0].active);
  EXPECT_FLOAT_EQ(job.toolheads[0].current_c, 200.0f);
  EXPECT_EQ(job.toolheads[0].material, "PLA");
  EXPECT_TRUE(job.toolheads[0].filament_detected);

  // Two entries with the same extruder id make two sources feed at once: 0 selects unit 0, tray 0,
  // and 65534 selects the external spool. The toolhead can show only one of them, and the external
  // spool goes first.
  job = parse_job(R"("ams":{"ams":[{"id":"0","tray":[{"id":"0","tray_type":"PLA"}]}]},"nozzle_temper":200,)"
                  R"("vir_slot":[{"id":"254","tray_type":"PETG","tray_color":"FF0000"}],)"
                  R"("device":{"extruder":{"state":1,"info":[{"id":0,"snow":0},{"id":0,"snow":65534}]}})");
  ASSERT_TRUE(job.materials.slots[0].feeding);
  ASSERT_TRUE(job.materials.external_spools[0].feeding);
  EXPECT_EQ(job.toolheads[0].material, "PETG");
  // The toolhead takes the colour together with the material, with FF already appended to the six
  // digits of the report.
  EXPECT_EQ(job.toolheads[0].color, 0xFF0000FFu);
}

TEST(BambuMaterials, NozzleDiameters) {
  // The print-level diameter goes to toolhead 0, and text is accepted as well as a number.
  JobState job = parse_job(R"("nozzle_diameter":"0.6")");
  EXPECT_FLOAT_EQ(job.toolheads[0].diameter_mm, 0.6f);
  // The extruder list is empty, so the count of 2 comes from the state alone. For nozzle 1 the
  // diameter 3 is refused and nozzle_diameter is tried next. Nozzle 2 has a usable value, but
  // there is no toolhead to take it.
  job = parse_job(R"("device":{"extruder":{"state":2,"info":[]},"nozzle":{"info":[{"id":0,"diameter":0.4},)"
                  R"({"id":1,"diameter":3,"nozzle_diameter":"0.8"},{"id":2,"diameter":0.2}]}})");
  EXPECT_FLOAT_EQ(job.toolheads[0].diameter_mm, 0.4f);
  EXPECT_FLOAT_EQ(job.toolheads[1].diameter_mm, 0.8f);
  EXPECT_FLOAT_EQ(job.toolheads[2].diameter_mm, 0.0f) << "beyond the toolhead count";
}

}  // namespace
