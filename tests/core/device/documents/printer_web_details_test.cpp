/*
 * Checks the JSON text that printer_web_details_json writes for a job, in its filament form and
 * its resin form. Most tests set a few fields of a default JobState, cut the nozzles or motion
 * member out of the text and compare it as a string, so member order and the three decimals are
 * part of what is tested. A value that is not known, or that JSON cannot express, is expected as
 * null and not as 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/device/documents/printer_web_details.h"

using namespace tessaline::core;

namespace {

// The text between "nozzles": and ,"motion".
std::string nozzles(const JobState& job) {
  // False asks for the filament form, as the resin form has no nozzles member. The 10 is the
  // length of the key with its quotes and colon, so the result starts at the opening bracket.
  const std::string details = printer_web_details_json(job, false);
  const std::size_t start = details.find("\"nozzles\":") + 10;
  return details.substr(start, details.find(",\"motion\"") - start);
}

std::string motion(const JobState& job) {
  const std::string details = printer_web_details_json(job, false);
  const std::size_t start = details.find("\"motion\":") + 9;
  // Motion is the last member, so leaving out the final character, the closing brace of the
  // details, yields just the motion object.
  return details.substr(start, details.size() - 1 - start);
}

ToolheadState present_toolhead() {
  ToolheadState t;
  t.present = true;
  return t;
}

}  // namespace

TEST(PrinterWebDetails, NozzleFromTheJobWhenNoToolheadIsReported) {
  JobState job;
  job.nozzle_current_c = 21.5f;
  job.nozzle_current_known = true;
  EXPECT_EQ(nozzles(job),
            "[{\"id\":0,\"active\":true,\"current_c\":21.500,\"target_c\":null,\"diameter_mm\":null,"
            "\"material\":\"\",\"color\":null,\"filament_detected\":null}]");
  // With neither temperature known there is no entry. One known temperature is enough to bring it
  // back, and a known target of 0 is written as 0.000, not null.
  job.nozzle_current_known = false;
  EXPECT_EQ(nozzles(job), "[]");
  job.nozzle_target_known = true;
  EXPECT_TRUE(nozzles(job).starts_with("[{\"id\":0,\"active\":true,\"current_c\":null,\"target_c\":0.000,"));
}

TEST(PrinterWebDetails, OnlyCountedPresentToolheads) {
  JobState job;
  job.toolhead_count = 3;
  // The entry keeps its array index as id, although it is the first one written.
  job.toolheads[1] = present_toolhead();
  job.toolheads[4] = present_toolhead();  // beyond the count
  job.nozzle_current_known = true;        // toolheads win over the job's nozzle
  EXPECT_EQ(nozzles(job),
            "[{\"id\":1,\"active\":false,\"current_c\":null,\"target_c\":null,\"diameter_mm\":null,"
            "\"material\":\"\",\"color\":null,\"filament_detected\":null}]");

  JobState many;
  // A count larger than the number of toolheads must not be trusted as a loop bound: the ids stop
  // at 11.
  many.toolhead_count = 200;
  for (ToolheadState& t : many.toolheads) t = present_toolhead();
  const std::string all = nozzles(many);
  EXPECT_NE(all.find("{\"id\":11,"), std::string::npos);
  EXPECT_EQ(all.find("{\"id\":12,"), std::string::npos);
}

// The low byte of the colour is dropped, so 0x12345600 still gives #123456; a value that is zero
// as a whole means no colour. Opaque black, 0x000000FF, therefore stays distinct from no colour. A
// diameter has to be above zero to be written.
TEST(PrinterWebDetails, ToolheadValues) {
  struct Case {
    std::uint32_t color;
    float diameter;
    const char* color_text;
    const char* diameter_text;
  } cases[] = {
      {0xFF000080, 0.4f, "\"#ff0000\"", "0.400"},
      {0x000000FF, 0.6f, "\"#000000\"", "0.600"},
      {0x00000000, 0.0f, "null", "null"},
      {0x12345600, -1.0f, "\"#123456\"", "null"},
      {0xABCDEF01, std::numeric_limits<float>::quiet_NaN(), "\"#abcdef\"", "null"},
  };
  for (const Case& c : cases) {
    JobState job;
    job.toolhead_count = 1;
    job.toolheads[0] = present_toolhead();
    job.toolheads[0].color = c.color;
    job.toolheads[0].diameter_mm = c.diameter;
    const std::string text = nozzles(job);
    EXPECT_NE(text.find(std::string("\"color\":") + c.color_text + ","), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("\"diameter_mm\":") + c.diameter_text + ","), std::string::npos) << text;
  }
  JobState job;
  job.toolhead_count = 1;
  job.toolheads[0] = present_toolhead();
  // The material is cut from 50 to 48 characters. Setting filament_known alone turns null into
  // false, because the detected flag is left at its default.
  job.toolheads[0].material = std::string(50, 'm');
  job.toolheads[0].filament_known = true;
  EXPECT_NE(nozzles(job).find("\"material\":\"" + std::string(48, 'm') + "\",\"color\":null,"
                              "\"filament_detected\":false}"),
            std::string::npos);
}

// Power is a fraction written as a percentage, 0.4 as 40.000. With no active toolhead the first
// one is used, but an active one that cannot be read gives null and does not fall back to the
// first. Index 40 is below the count of 255, so the count alone cannot rule it out.
TEST(PrinterWebDetails, NozzlePowerComesFromTheActiveOrFirstToolhead) {
  struct Case {
    const char* what;
    std::int32_t active;
    std::uint8_t count;
    bool second_present;
    bool power_known;
    const char* written;
  } cases[] = {
      {"none active: toolhead 0", -1, 2, true, true, "40.000"},
      {"active second", 1, 2, true, true, "60.000"},
      {"active beyond the count", 1, 1, true, true, "null"},
      {"active not present", 1, 2, false, true, "null"},
      {"power not known", 1, 2, true, false, "null"},
      {"active beyond the array", 40, 255, true, true, "null"},
  };
  for (const Case& c : cases) {
    JobState job;
    job.toolhead_count = c.count;
    job.active_toolhead = c.active;
    for (std::size_t i = 0; i < 2; ++i) {
      job.toolheads[i].present = i == 0 || c.second_present;
      job.toolheads[i].power_known = c.power_known;
      job.toolheads[i].power = i == 0 ? 0.4f : 0.6f;
    }
    EXPECT_NE(motion(job).find(std::string("\"nozzle_power_percent\":") + c.written + ","), std::string::npos)
        << c.what;
  }
}

TEST(PrinterWebDetails, AxesKnownAloneOrTogether) {
  JobState job;
  job.x_mm = 1.0f;
  job.y_mm = 2.0f;
  job.z_mm = 3.0f;
  job.x_known = true;
  EXPECT_EQ(motion(job),
            "{\"speed_percent\":null,\"flow_percent\":null,\"fan_percent\":null,\"nozzle_power_percent\":null,"
            "\"bed_power_percent\":null,\"x_mm\":1.000,\"y_mm\":null,\"z_mm\":null}");
  // position_known vouches for the three axes at once, even with x_known cleared.
  job.x_known = false;
  job.position_known = true;
  EXPECT_NE(motion(job).find("\"x_mm\":1.000,\"y_mm\":2.000,\"z_mm\":3.000}"), std::string::npos);
}

TEST(PrinterWebDetails, ResinPrinterHidesHeatersAndMotion) {
  JobState job;
  job.nozzle_current_c = job.nozzle_target_c = job.bed_current_c = job.bed_target_c = 60.0f;
  job.nozzle_current_known = job.nozzle_target_known = job.bed_current_known = job.bed_target_known = true;
  job.toolhead_count = 1;
  job.toolheads[0] = present_toolhead();
  // The resin form does show the chamber; this one comes out as null because JSON has no infinity.
  job.chamber_current_c = std::numeric_limits<float>::infinity();
  job.chamber_current_known = true;
  EXPECT_EQ(printer_web_details_json(job, true),
            "{\"temperatures\":{\"nozzle_c\":null,\"nozzle_target_c\":null,\"bed_c\":null,\"bed_target_c\":null,"
            "\"chamber_c\":null,\"chamber_target_c\":null},"
            "\"resin\":{\"profile_name\":\"\",\"layer_height_mm\":null,\"bottom_layers\":null,"
            "\"transition_layers\":null,\"volume_ml\":null,\"weight_g\":null,\"bottle_ml\":null,"
            "\"feeder_enabled\":null,"
            "\"bottom\":{\"lift_mm\":[null,null],\"retract_mm\":[null,null],\"lift_mm_s\":[null,null],"
            "\"retract_mm_s\":[null,null]},"
            "\"normal\":{\"lift_mm\":[null,null],\"retract_mm\":[null,null],\"lift_mm_s\":[null,null],"
            "\"retract_mm_s\":[null,null]}}}");
  // The same job in the filament form shows the heater values that the resin form held back.
  const std::string fdm = printer_web_details_json(job, false);
  EXPECT_TRUE(fdm.starts_with("{\"temperatures\":{\"nozzle_c\":60.000,\"nozzle_target_c\":60.000,"
                              "\"bed_c\":60.000,\"bed_target_c\":60.000,\"chamber_c\":null,"
                              "\"chamber_target_c\":null},\"nozzles\":[{\"id\":0,"))
      << fdm;
  EXPECT_EQ(fdm.find("\"resin\""), std::string::npos);
}
