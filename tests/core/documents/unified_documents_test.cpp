/*
 * Checks the exact JSON that printer views are turned into for the v1 API: printer, status,
 * snapshot, nozzle and material documents. Three fixtures, a filament, a resin and an offline
 * printer, go through the writers and are compared as whole texts, which fixes member order,
 * number format and the choice between null and zero. The later tests start from a default view,
 * change a few fields and search the text for the one rule they are about. Status has a full form
 * with temperatures and a compact form without them, used in the status list. The snapshot joins a
 * printer object and a full status for each view.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/documents/unified_api_documents.h"
#include "core/documents/unified_nozzles_materials.h"

using namespace tessaline::core;

namespace {

MaterialSlot slot(bool installed, bool feeding, int unit, int index, const char* material, std::uint32_t color,
                  int remaining) {
  MaterialSlot s;
  s.installed = installed;
  s.feeding = feeding;
  s.source_unit = unit;
  s.source_slot = index;
  s.material = material;
  s.color = color;
  s.remaining_percent = remaining;
  return s;
}

// A two-nozzle filament printer with a four-slot unit, mid-print.
UnifiedPrinterView filament_printer() {
  UnifiedPrinterView v;
  v.id = 2;
  v.protocol = PrinterProtocol::bambu_lan;
  v.name = "Workshop X1";
  v.endpoint = "192.168.1.40";
  v.manufacturer = "Bambu Lab";
  v.model = "X1 Carbon";
  v.brand = "Bambu Lab";
  v.selected = true;
  // reachability 1 is written as online and 2, in the offline fixture, as offline. detail_level 1
  // is written as full.
  v.reachability = 1;
  v.detail_level = 1;
  v.connection_printer_id = 2;
  v.connection = ConnectionState::online;
  v.updated_at_ms = 123456;
  v.stale = false;

  JobState& j = v.job;
  j.available = true;
  j.technology = PrinterTechnology::fdm;
  j.phase = JobPhase::printing;
  j.condition = PrinterCondition::normal;
  // The quotes in the name make the status document prove its escaping.
  j.name = "benchy \"v2\"";
  j.subtitle = "Plate 1";
  j.progress_percent = 42.5f;
  j.progress_known = true;
  j.elapsed_seconds = 600;
  j.elapsed_known = true;
  j.remaining_seconds = 1800;
  j.remaining_known = true;
  j.current_layer = 12;
  j.total_layers = 240;
  // Neither 219.6 nor 59.95 has an exact float value. The documents must still print them in this
  // short form, without the extra digits a widening to double would show.
  j.nozzle_current_c = 219.6f;
  j.nozzle_target_c = 220.0f;
  j.nozzle_current_known = j.nozzle_target_known = true;
  j.bed_current_c = 59.95f;
  j.bed_target_c = 60.0f;
  j.bed_current_known = j.bed_target_known = true;
  j.toolhead_count = 2;
  j.active_toolhead = 0;
  ToolheadState& t0 = j.toolheads[0];
  t0.present = t0.active = true;
  t0.current_c = 219.6f;
  t0.target_c = 220.0f;
  t0.current_known = t0.target_known = true;
  t0.diameter_mm = 0.4f;
  t0.state = "printing";
  t0.material = "PLA";
  t0.color = 0xFF8000FF;
  t0.filament_known = t0.filament_detected = true;
  // The second toolhead is filled only in part: target_known is set but target_c is not, so its
  // target must be written as 0, while state, material and filament_detected come out as null.
  ToolheadState& t1 = j.toolheads[1];
  t1.present = true;
  t1.current_c = 35.0f;
  t1.current_known = true;
  t1.target_known = true;
  t1.diameter_mm = 0.6f;
  // The third slot is empty but keeps its place, so it is listed with null values and the fourth
  // is still slot-3. The 150 percent in the last slot must be written as 100.
  j.materials.slots = {slot(true, true, 0, 0, "PLA", 0xFF8000FF, 80), slot(true, false, 0, 1, "PETG", 0x000000FF, 100),
                       slot(false, false, 0, 2, "", 0, -1), slot(true, false, 0, 3, "PLA-CF", 0x1A1A1AFF, 150)};
  j.materials.external_spools = {slot(true, false, -1, -1, "TPU", 0xFFFFFFFF, -1)};
  j.normalize();

  PrintEventHistory& h = v.print_events;
  // Written as sixteen hex digits, 0000000000001a2b. The job id is that text, a dash and the job
  // number, so job 7 ends in -7.
  h.stream_id = 0x1a2b;
  h.sequence = 3;
  h.job = 7;
  h.observed_at_ms = 120000;
  h.count = 2;
  // The type of this event is left at its default, which the document writes as started.
  h.events[0].sequence = 1;
  h.events[0].job = 7;
  h.events[0].observed_at_ms = 1000;
  h.events[0].condition = PrinterCondition::normal;
  h.events[0].progress_known = true;
  h.events[1].sequence = 2;
  h.events[1].job = 7;
  h.events[1].observed_at_ms = 60000;
  h.events[1].type = PrintEventType::milestone;
  h.events[1].condition = PrinterCondition::normal;
  // The percentage and the milestone are separate fields, and both appear in the event as 25.
  h.events[1].progress_percent = 25.0f;
  h.events[1].progress_known = true;
  h.events[1].milestone = 25;
  return v;
}

// A resin printer exposing a layer; no nozzles, no material unit.
UnifiedPrinterView resin_printer() {
  UnifiedPrinterView v;
  v.id = 3;
  v.protocol = PrinterProtocol::uniformation_sdcp;
  v.name = "Resin bay";
  v.endpoint = "10.0.0.5:3030";
  v.manufacturer = "UniFormation";
  v.model = "GKtwo";
  v.reachability = 1;
  v.detail_level = 1;
  v.connection_printer_id = 3;
  v.connection = ConnectionState::online;
  v.updated_at_ms = 98765;
  v.stale = false;
  JobState& j = v.job;
  j.available = true;
  j.technology = PrinterTechnology::resin;
  j.phase = JobPhase::printing;
  j.resin_stage = ResinStage::exposing;
  // The two escaped bytes are one UTF-8 character, which must reach the document unchanged. The
  // dot after them also ends the hex escape: a hex digit in its place would be read as part of it.
  j.name = "mini\xC3\xA9.ctb";
  j.progress_percent = 50.0f;
  j.progress_known = true;
  j.remaining_seconds = 3600;
  j.remaining_known = true;
  j.current_layer = 100;
  j.total_layers = 200;
  // The only temperature this printer knows, so the other four must be null and not 0.
  j.chamber_current_c = 28.5f;
  j.chamber_current_known = true;
  j.normalize();
  return v;
}

// A PrusaLink printer that stopped answering.
UnifiedPrinterView offline_printer() {
  UnifiedPrinterView v;
  v.id = 4;
  v.protocol = PrinterProtocol::prusalink;
  // Has a scheme but no port. The endpoint member keeps the text as it is, while the network
  // member shows the bare host with port 80.
  v.endpoint = "http://192.168.1.30";
  v.reachability = 2;
  v.connection_printer_id = 4;
  v.connection = ConnectionState::offline;
  v.updated_at_ms = 5000;
  JobState& j = v.job;
  // An unavailable job that still holds data from before. The document must report phase and
  // activity as unknown in spite of the printing phase set below, but keep the name, the subtitle
  // and the nozzle reading.
  j.available = false;
  j.phase = JobPhase::printing;
  j.name = "part.gcode";
  j.subtitle = "left over";
  j.nozzle_current_c = 25.0f;
  j.nozzle_current_known = true;
  j.materials.external_spools = {slot(true, true, -1, -1, "PLA", 0, 40)};
  j.normalize();
  return v;
}

// Ends after the job object and leaves the status object open. The compact form closes it at once,
// and the full form goes on with a comma and the temperatures.
const char* const default_status =
    "{\"printer_id\":0,\"connection\":{\"state\":\"stopped\",\"reachability\":\"unknown\","
    "\"detail_level\":\"summary\",\"stale\":true,\"updated_at_ms\":0},\"job\":{\"phase\":\"unknown\","
    "\"condition\":\"normal\",\"kind\":\"print\",\"activity\":\"unknown\",\"name\":null,\"subtitle\":null,"
    "\"progress_percent\":null,\"elapsed_seconds\":null,\"remaining_seconds\":null,\"current_layer\":null,"
    "\"total_layers\":null}";
// A bare member without outer braces, to be placed behind an open status text such as the one
// above.
const char* const null_temperatures =
    "\"temperatures\":{\"nozzle_current_c\":null,\"nozzle_target_c\":null,\"bed_current_c\":null,"
    "\"bed_target_c\":null,\"chamber_current_c\":null}";

}  // namespace

// A list without views is written as an empty array, not as null and not left out. The default
// power also shows that an unknown battery level is null while the flags are false.
TEST(UnifiedDocuments, EmptyListsStillCarryTheirMembers) {
  EXPECT_EQ(unified_api_printers_json({}), "{\"api_version\":\"v1\",\"printers\":[]}");
  EXPECT_EQ(unified_api_statuses_json({}), "{\"api_version\":\"v1\",\"statuses\":[]}");
  EXPECT_EQ(unified_api_snapshot_json({}, UnifiedDevicePower{}),
            "{\"api_version\":\"v1\",\"device\":{\"power\":{\"available\":false,\"battery_present\":false,"
            "\"battery_percent\":null,\"charging\":false,\"external_power\":false}},\"printers\":[]}");
}

// Separates what is unknown from what is zero: ids and times are written as 0, but progress,
// layers and temperatures as null, because nothing has marked them known.
TEST(UnifiedDocuments, DefaultView) {
  const UnifiedPrinterView v;
  EXPECT_EQ(unified_api_status_json(v),
            std::string("{\"api_version\":\"v1\",\"status\":") + default_status + "," + null_temperatures + "}}");
  EXPECT_EQ(unified_api_statuses_json({&v, 1}),
            std::string("{\"api_version\":\"v1\",\"statuses\":[") + default_status + "}]}");
  // An empty endpoint is never local; a moonraker view with no name still
  // writes the name as two quotes while manufacturer and model are null.
  EXPECT_EQ(unified_api_printer_json(v),
            "{\"api_version\":\"v1\",\"printer\":{\"id\":0,\"name\":\"\",\"protocol\":\"moonraker\","
            "\"manufacturer\":null,\"model\":null,\"endpoint\":\"\",\"network\":{\"address\":null,\"port\":null},"
            "\"selected\":false,\"reachability\":\"unknown\",\"capabilities\":{\"status\":true,\"nozzles\":true,"
            "\"materials\":true}}}");
  EXPECT_EQ(unified_api_nozzles_json(v),
            "{\"api_version\":\"v1\",\"printer_id\":0,\"detail_level\":\"summary\",\"stale\":true,"
            "\"updated_at_ms\":0,\"nozzles\":[]}");
  EXPECT_EQ(unified_api_materials_json(v),
            "{\"api_version\":\"v1\",\"printer_id\":0,\"available\":false,\"detail_level\":\"summary\","
            "\"stale\":true,\"updated_at_ms\":0,\"system\":null,\"slots\":[],\"external_spools\":[]}");
}

TEST(UnifiedDocuments, FilamentPrinter) {
  const UnifiedPrinterView v = filament_printer();
  // The endpoint names no port, so 8883 comes from the protocol.
  EXPECT_EQ(unified_api_printer_json(v),
            "{\"api_version\":\"v1\",\"printer\":{\"id\":2,\"name\":\"Workshop X1\",\"protocol\":\"bambu_lan\","
            "\"manufacturer\":\"Bambu Lab\",\"model\":\"X1 Carbon\",\"endpoint\":\"192.168.1.40\",\"network\":" +
                std::string("{\"address\":\"192.168.1.40\",\"port\":8883}") +
                ",\"selected\":true,\"reachability\":\"online\",\"capabilities\":{\"status\":true,"
                "\"nozzles\":true,\"materials\":true}}}");
  // The event history stands between the job and the temperatures. Progress in the first event is
  // 0 and not null, because its progress_known flag is set.
  EXPECT_EQ(unified_api_status_json(v),
            "{\"api_version\":\"v1\",\"status\":{\"printer_id\":2,\"connection\":{\"state\":\"online\","
            "\"reachability\":\"online\",\"detail_level\":\"full\",\"stale\":false,\"updated_at_ms\":123456},"
            "\"job\":{\"phase\":\"printing\",\"condition\":\"normal\",\"kind\":\"print\",\"activity\":\"printing\","
            "\"name\":\"benchy \\\"v2\\\"\",\"subtitle\":\"Plate 1\",\"progress_percent\":42.5,"
            "\"elapsed_seconds\":600,\"remaining_seconds\":1800,\"current_layer\":12,\"total_layers\":240},"
            "\"print_events\":{\"stream_id\":\"0000000000001a2b\",\"sequence\":3,\"job_id\":\"0000000000001a2b-7\","
            "\"observed_at_ms\":120000,\"events\":["
            "{\"event_type\":\"started\",\"stream_id\":\"0000000000001a2b\",\"sequence\":1,"
            "\"job_id\":\"0000000000001a2b-7\",\"observed_at_ms\":1000,\"job_kind\":\"print\","
            "\"progress_percent\":0,\"milestone\":0,\"condition\":\"normal\"},"
            "{\"event_type\":\"milestone\",\"stream_id\":\"0000000000001a2b\",\"sequence\":2,"
            "\"job_id\":\"0000000000001a2b-7\",\"observed_at_ms\":60000,\"job_kind\":\"print\","
            "\"progress_percent\":25,\"milestone\":25,\"condition\":\"normal\"}]},"
            "\"temperatures\":{\"nozzle_current_c\":219.6,\"nozzle_target_c\":220,\"bed_current_c\":59.95,"
            "\"bed_target_c\":60,\"chamber_current_c\":null}}}");
  // T0 and T1 come from the toolheads, not from the nozzle fields of the job. T1 shows the
  // difference between a known target of 0 and a material that was not reported.
  EXPECT_EQ(unified_api_nozzles_json(v),
            "{\"api_version\":\"v1\",\"printer_id\":2,\"detail_level\":\"full\",\"stale\":false,"
            "\"updated_at_ms\":123456,\"nozzles\":["
            "{\"id\":\"T0\",\"active\":true,\"state\":\"printing\",\"diameter_mm\":0.4,"
            "\"temperature\":{\"current_c\":219.6,\"target_c\":220},\"material\":{\"type\":\"PLA\","
            "\"color\":\"#FF8000FF\"},\"filament_detected\":true},"
            "{\"id\":\"T1\",\"active\":false,\"state\":null,\"diameter_mm\":0.6,"
            "\"temperature\":{\"current_c\":35,\"target_c\":0},\"material\":{\"type\":null,\"color\":null},"
            "\"filament_detected\":null}]}");
  // The ids count positions in each list, from slot-0 and external-0, and do not depend on
  // source_unit or source_slot. Those two are null for the external spool, whose values are -1.
  EXPECT_EQ(unified_api_materials_json(v),
            "{\"api_version\":\"v1\",\"printer_id\":2,\"available\":true,\"detail_level\":\"full\",\"stale\":false,"
            "\"updated_at_ms\":123456,\"system\":\"ams_or_ams_lite\",\"slots\":["
            "{\"id\":\"slot-0\",\"installed\":true,\"feeding\":true,\"material\":\"PLA\",\"color\":\"#FF8000FF\","
            "\"remaining_percent\":80,\"source_unit\":0,\"source_slot\":0},"
            "{\"id\":\"slot-1\",\"installed\":true,\"feeding\":false,\"material\":\"PETG\",\"color\":\"#000000FF\","
            "\"remaining_percent\":100,\"source_unit\":0,\"source_slot\":1},"
            "{\"id\":\"slot-2\",\"installed\":false,\"feeding\":false,\"material\":null,\"color\":null,"
            "\"remaining_percent\":null,\"source_unit\":0,\"source_slot\":2},"
            "{\"id\":\"slot-3\",\"installed\":true,\"feeding\":false,\"material\":\"PLA-CF\",\"color\":\"#1A1A1AFF\","
            "\"remaining_percent\":100,\"source_unit\":0,\"source_slot\":3}],\"external_spools\":["
            "{\"id\":\"external-0\",\"installed\":true,\"feeding\":false,\"material\":\"TPU\",\"color\":\"#FFFFFFFF\","
            "\"remaining_percent\":null,\"source_unit\":null,\"source_slot\":null}]}");
}

TEST(UnifiedDocuments, ResinPrinter) {
  const UnifiedPrinterView v = resin_printer();
  // Left open behind the job object, so the same text serves the compact list and the full status
  // in the snapshot.
  const std::string status_body =
      "{\"printer_id\":3,\"connection\":{\"state\":\"online\",\"reachability\":\"online\",\"detail_level\":\"full\","
      "\"stale\":false,\"updated_at_ms\":98765},\"job\":{\"phase\":\"printing\",\"condition\":\"normal\","
      "\"kind\":\"print\",\"activity\":\"printing\",\"name\":\"mini\xC3\xA9.ctb\",\"subtitle\":null,"
      "\"progress_percent\":50,\"elapsed_seconds\":null,\"remaining_seconds\":3600,\"current_layer\":100,"
      "\"total_layers\":200}";
  // This endpoint has its own port, so 3030 is taken from the text and split from the address.
  const std::string printer_body =
      "{\"id\":3,\"name\":\"Resin bay\",\"protocol\":\"uniformation_sdcp\",\"manufacturer\":\"UniFormation\","
      "\"model\":\"GKtwo\",\"endpoint\":\"10.0.0.5:3030\",\"network\":" +
      std::string("{\"address\":\"10.0.0.5\",\"port\":3030}") +
      ",\"selected\":false,\"reachability\":\"online\",\"capabilities\":{\"status\":true,\"nozzles\":true,"
      "\"materials\":true}}";
  const std::string temperatures =
      "\"temperatures\":{\"nozzle_current_c\":null,\"nozzle_target_c\":null,\"bed_current_c\":null,"
      "\"bed_target_c\":null,\"chamber_current_c\":28.5}";
  EXPECT_EQ(unified_api_statuses_json({&v, 1}), "{\"api_version\":\"v1\",\"statuses\":[" + status_body + "}]}");

  UnifiedDevicePower power;
  power.available = power.battery_present = power.external_power = true;
  // Out of range on purpose: the document must limit it to 100.
  power.battery_percent = 130;
  // Each entry wraps a printer object and a status object. The status is the full form, which is
  // why the temperatures are added behind status_body here.
  EXPECT_EQ(unified_api_snapshot_json({&v, 1}, power),
            "{\"api_version\":\"v1\",\"device\":{\"power\":{\"available\":true,\"battery_present\":true,"
            "\"battery_percent\":100,\"charging\":false,\"external_power\":true}},\"printers\":[{\"printer\":" +
                printer_body + ",\"status\":" + status_body + "," + temperatures + "}}]}");
  // Full detail alone does not create entries: this view has no toolheads and no materials, so the
  // lists are empty and the material system is null.
  EXPECT_EQ(unified_api_nozzles_json(v),
            "{\"api_version\":\"v1\",\"printer_id\":3,\"detail_level\":\"full\",\"stale\":false,"
            "\"updated_at_ms\":98765,\"nozzles\":[]}");
  EXPECT_EQ(unified_api_materials_json(v),
            "{\"api_version\":\"v1\",\"printer_id\":3,\"available\":false,\"detail_level\":\"full\",\"stale\":false,"
            "\"updated_at_ms\":98765,\"system\":null,\"slots\":[],\"external_spools\":[]}");
}

TEST(UnifiedDocuments, OfflinePrinter) {
  const UnifiedPrinterView v = offline_printer();
  const std::string printer_body =
      "{\"id\":4,\"name\":\"\",\"protocol\":\"prusalink\",\"manufacturer\":null,\"model\":null,"
      "\"endpoint\":\"http://192.168.1.30\",\"network\":" +
      std::string("{\"address\":\"192.168.1.30\",\"port\":80}") +
      ",\"selected\":false,\"reachability\":\"offline\",\"capabilities\":{\"status\":true,\"nozzles\":true,"
      "\"materials\":true}}";
  // Closed, unlike the text in the resin test, because it already contains the temperatures.
  const std::string status_body =
      "{\"printer_id\":4,\"connection\":{\"state\":\"offline\",\"reachability\":\"offline\","
      "\"detail_level\":\"summary\",\"stale\":true,\"updated_at_ms\":5000},\"job\":{\"phase\":\"unknown\","
      "\"condition\":\"normal\",\"kind\":\"print\",\"activity\":\"unknown\",\"name\":\"part.gcode\","
      "\"subtitle\":\"left over\",\"progress_percent\":null,\"elapsed_seconds\":null,\"remaining_seconds\":null,"
      "\"current_layer\":null,\"total_layers\":null},\"temperatures\":{\"nozzle_current_c\":25,"
      "\"nozzle_target_c\":null,\"bed_current_c\":null,\"bed_target_c\":null,\"chamber_current_c\":null}}";
  EXPECT_EQ(unified_api_printers_json({&v, 1}), "{\"api_version\":\"v1\",\"printers\":[" + printer_body + "]}");
  EXPECT_EQ(unified_api_status_json(v), "{\"api_version\":\"v1\",\"status\":" + status_body + "}");
  // The reading of 25 appears in the status, yet at summary detail it does not become a nozzle
  // entry.
  EXPECT_EQ(unified_api_nozzles_json(v),
            "{\"api_version\":\"v1\",\"printer_id\":4,\"detail_level\":\"summary\",\"stale\":true,"
            "\"updated_at_ms\":5000,\"nozzles\":[]}");
  // Summary detail: not available, yet the spools are still listed.
  EXPECT_EQ(unified_api_materials_json(v),
            "{\"api_version\":\"v1\",\"printer_id\":4,\"available\":false,\"detail_level\":\"summary\","
            "\"stale\":true,\"updated_at_ms\":5000,\"system\":null,\"slots\":[],\"external_spools\":["
            "{\"id\":\"external-0\",\"installed\":true,\"feeding\":true,\"material\":\"PLA\",\"color\":null,"
            "\"remaining_percent\":40,\"source_unit\":null,\"source_slot\":null}]}");
}

namespace {

// Both parts are in the text, the first before the second: a missing second
// part must not pass as "later".
::testing::AssertionResult in_order(const std::string& text, const std::string& first, const std::string& second) {
  const std::size_t at_first = text.find(first);
  const std::size_t at_second = text.find(second);
  if (at_first == std::string::npos || at_second == std::string::npos) {
    return ::testing::AssertionFailure() << (at_first == std::string::npos ? first : second) << " missing in "
                                         << text;
  }
  // Equal positions fail too, so two texts that match at the same place do not count as ordered.
  if (at_first >= at_second) return ::testing::AssertionFailure() << second << " before " << first << " in " << text;
  return ::testing::AssertionSuccess();
}

}  // namespace

// The view with id 3 is put before the one with id 2, so a writer that sorted by id would fail.
TEST(UnifiedDocuments, ListsKeepSpanOrder) {
  const std::vector<UnifiedPrinterView> views{resin_printer(), filament_printer()};
  const std::string printers = unified_api_printers_json(views);
  EXPECT_TRUE(in_order(printers, "\"id\":3", "\"id\":2"));
  const std::string statuses = unified_api_statuses_json(views);
  EXPECT_TRUE(in_order(statuses, "\"printer_id\":3", "\"printer_id\":2"));
  // The list uses the compact status, so the temperatures must be absent for both printers.
  EXPECT_EQ(statuses.find("temperatures"), std::string::npos);
  const std::string snapshot = unified_api_snapshot_json(views, UnifiedDevicePower{});
  EXPECT_TRUE(in_order(snapshot, "{\"printer\":{\"id\":3", "{\"printer\":{\"id\":2"));
}

namespace {

// Returns the raw JSON text of a member, with the quotes if it is a string. It takes the first
// match in the document, which for progress_percent is the job's, since the events come later. The
// value ends at the next comma or closing brace, so it must contain neither. A missing key gives a
// text of its own, which cannot be mistaken for null.
std::string job_member(const UnifiedPrinterView& v, const std::string& key) {
  const std::string status = unified_api_status_json(v);
  const std::size_t at = status.find("\"" + key + "\":");
  if (at == std::string::npos) return "<missing>";
  // Two quotes and a colon surround the key, hence 3: for name the value starts 7 characters after
  // the match.
  const std::size_t start = at + key.size() + 3;
  return status.substr(start, status.find_first_of(",}", start) - start);
}

}  // namespace

// A known value is held within 0 and 100, so 120 gives 100 and -5 gives 0. NaN has no place in
// that range and no form in JSON, so it is written as null.
TEST(UnifiedStatus, ProgressIsClampedAndFlagged) {
  UnifiedPrinterView v;
  v.job.phase = JobPhase::printing;
  v.job.progress_known = true;
  struct Case {
    float progress;
    const char* text;
  } cases[] = {{120.0f, "100"}, {-5.0f, "0"}, {42.25f, "42.25"}, {std::numeric_limits<float>::quiet_NaN(), "null"}};
  for (const Case& c : cases) {
    v.job.progress_percent = c.progress;
    EXPECT_EQ(job_member(v, "progress_percent"), c.text) << c.progress;
  }
  // The flag decides, not the value: 50 is in range but must not be shown while progress is
  // unknown.
  v.job.progress_known = false;
  v.job.progress_percent = 50.0f;
  EXPECT_EQ(job_member(v, "progress_percent"), "null");
}

// The subtitle stays stored while the printer is idle and is only left out of the document, so it
// returns when the phase changes to printing.
TEST(UnifiedStatus, SubtitleHiddenWhileIdleAndNamesBounded) {
  UnifiedPrinterView v;
  v.job.subtitle = "Plate 2";
  v.job.phase = JobPhase::idle;
  EXPECT_EQ(job_member(v, "subtitle"), "null");
  EXPECT_EQ(job_member(v, "activity"), "\"standby\"");
  v.job.phase = JobPhase::printing;
  EXPECT_EQ(job_member(v, "subtitle"), "\"Plate 2\"");

  v.job.name = std::string(250, 'a');
  // The limit is 192 bytes with the dots included: 189 letters and three dots.
  EXPECT_EQ(job_member(v, "name"), "\"" + std::string(189, 'a') + "...\"");
  // The byte at the cut is inside a two-byte character: it goes whole.
  v.job.name = std::string(188, 'a') + "\xC3\xA9" + std::string(60, 'b');
  // The text has 188 + 2 + 60 = 250 bytes. Keeping 189 would leave half of the character and make
  // invalid UTF-8, so the result is 188 letters and the dots, 191 bytes.
  EXPECT_EQ(job_member(v, "name"), "\"" + std::string(188, 'a') + "...\"");
  // The bound applies before escaping, so the escaped text may be longer.
  v.job.subtitle = std::string(192, '"');
  // All 192 quotes fit the limit and none is cut. Each takes two bytes when escaped, and the
  // enclosing quotes add two, which makes 386.
  EXPECT_EQ(job_member(v, "subtitle").size(), 2u + 2u * 192u);
}

// A stream_id of 0 means there is no history, so the sequence of 9 alone writes nothing.
TEST(UnifiedStatus, PrintEventHistoryOnlyWithAStream) {
  UnifiedPrinterView v;
  v.print_events.sequence = 9;
  EXPECT_EQ(unified_api_status_json(v).find("print_events"), std::string::npos);
  v.print_events.stream_id = 1;
  const std::string status = unified_api_status_json(v);
  // The job number is still 0, which is written as a null job id and not as an id ending in -0.
  // The search text also fixes the place of the history before the temperatures.
  EXPECT_NE(status.find(",\"print_events\":{\"stream_id\":\"0000000000000001\",\"sequence\":9,\"job_id\":null,"
                        "\"observed_at_ms\":0,\"events\":[]},\"temperatures\":"),
            std::string::npos)
      << status;
  // The compact form carries the history too.
  EXPECT_NE(unified_api_statuses_json({&v, 1}).find("\"print_events\""), std::string::npos);
}

// The count is data and may be larger than the storage. The writer has to stop at the eight stored
// events, or it would read beyond the array.
TEST(UnifiedStatus, EventCountNeverReadsPastTheStoredSlots) {
  UnifiedPrinterView v;
  v.print_events.stream_id = 5;
  v.print_events.count = 1000;
  const std::string status = unified_api_status_json(v);
  std::size_t events = 0;
  // The next search starts one character after the last match, so each event is counted once and
  // the loop ends when none is left.
  for (std::size_t at = status.find("\"event_type\""); at != std::string::npos;
       at = status.find("\"event_type\"", at + 1)) {
    ++events;
  }
  EXPECT_EQ(events, 8u);
}

// The address is shown only for an endpoint that passes the local check, otherwise address and
// port are both null. A public address fails for its host, and a private one fails when the
// protocol has no support.
TEST(UnifiedPrinter, NetworkOfEndpointsTheLocalTestRejects) {
  UnifiedPrinterView v;
  v.protocol = PrinterProtocol::bambu_lan;
  v.endpoint = "8.8.8.8";
  EXPECT_NE(unified_api_printer_json(v).find("\"network\":{\"address\":null,\"port\":null}"), std::string::npos);
  // The value between 0 and 11 that the endpoint tests also expect to be refused.
  v.protocol = static_cast<PrinterProtocol>(5);
  v.endpoint = "192.168.1.20";
  const std::string printer = unified_api_printer_json(v);
  EXPECT_NE(printer.find("\"protocol\":\"unsupported\""), std::string::npos) << printer;
  EXPECT_NE(printer.find("\"network\":{\"address\":null,\"port\":null}"), std::string::npos) << printer;
}

TEST(UnifiedPrinter, NetworkOfLocalEndpoints) {
  struct Case {
    PrinterProtocol protocol;
    const char* endpoint;
    const char* network;
  } cases[] = {
      {PrinterProtocol::moonraker, "http://192.168.1.20", "{\"address\":\"192.168.1.20\",\"port\":80}"},
      {PrinterProtocol::moonraker, "192.168.1.20", "{\"address\":\"192.168.1.20\",\"port\":7125}"},
      {PrinterProtocol::moonraker, "192.168.1.20:7130", "{\"address\":\"192.168.1.20\",\"port\":7130}"},
      {PrinterProtocol::moonraker, "10.0.0.5:08080", "{\"address\":\"10.0.0.5\",\"port\":8080}"},
      {PrinterProtocol::octoprint, "https://printer.local", "{\"address\":\"printer.local\",\"port\":443}"},
      {PrinterProtocol::elegoo_cc2, "192.168.1.21", "{\"address\":\"192.168.1.21\",\"port\":1883}"},
  };
  for (const Case& c : cases) {
    UnifiedPrinterView v;
    v.protocol = c.protocol;
    v.endpoint = c.endpoint;
    const std::string printer = unified_api_printer_json(v);
    EXPECT_NE(printer.find(std::string("\"network\":") + c.network + ","), std::string::npos) << printer;
  }
}

// The percentage needs both available and battery_present. The steps switch one on and then the
// other off, with 55 stored throughout. charging is written as it is, even while power is not
// available.
TEST(UnifiedSnapshot, BatteryPercentOnlyWithPowerAndBattery) {
  UnifiedDevicePower power;
  power.battery_present = true;
  power.battery_percent = 55;
  power.charging = true;
  EXPECT_NE(unified_api_snapshot_json({}, power).find("\"battery_percent\":null,\"charging\":true"),
            std::string::npos);
  power.available = true;
  EXPECT_NE(unified_api_snapshot_json({}, power).find("\"battery_percent\":55,"), std::string::npos);
  power.battery_present = false;
  EXPECT_NE(unified_api_snapshot_json({}, power).find("\"battery_percent\":null,"), std::string::npos);
}

// Toolheads within the count that are not present are skipped without renumbering, so 0 and 2
// appear as T0 and T2.
TEST(UnifiedNozzles, OnlyCountedPresentToolheads) {
  UnifiedPrinterView v;
  v.id = 7;
  v.job.toolhead_count = 3;
  v.job.toolheads[0].present = true;
  v.job.toolheads[2].present = true;
  v.job.toolheads[3].present = true;  // beyond the count
  const std::string nozzles = unified_api_nozzles_json(v);
  EXPECT_NE(nozzles.find("\"id\":\"T0\""), std::string::npos);
  EXPECT_EQ(nozzles.find("\"id\":\"T1\""), std::string::npos);
  // The search text includes the separator, which shows that the skipped T1 leaves no empty
  // element or double comma.
  EXPECT_NE(nozzles.find("},{\"id\":\"T2\""), std::string::npos);
  EXPECT_EQ(nozzles.find("\"id\":\"T3\""), std::string::npos);
  EXPECT_NE(nozzles.find("\"diameter_mm\":null"), std::string::npos);

  // A count beyond the twelve stored toolheads reads no further.
  v.job.toolhead_count = 200;
  // With every toolhead present, only the limit of twelve can stop the writer, so T11 has to be
  // the last.
  for (ToolheadState& t : v.job.toolheads) t.present = true;
  const std::string all = unified_api_nozzles_json(v);
  EXPECT_NE(all.find("\"id\":\"T11\""), std::string::npos);
  EXPECT_EQ(all.find("\"id\":\"T12\""), std::string::npos);
}

// When no toolhead is present, one T0 entry is built from the nozzle fields of the job. This needs
// an active toolhead and full detail.
TEST(UnifiedNozzles, SingleNozzleFallback) {
  UnifiedPrinterView v;
  v.id = 7;
  v.detail_level = 1;
  v.stale = false;
  v.job.toolhead_count = 1;  // counted but not present
  v.job.active_toolhead = 0;
  v.job.nozzle_current_c = 200.5f;
  v.job.nozzle_current_known = true;
  // Set without its known flag, so the target is written as null and not as 210.
  v.job.nozzle_target_c = 210.0f;
  EXPECT_EQ(unified_api_nozzles_json(v),
            "{\"api_version\":\"v1\",\"printer_id\":7,\"detail_level\":\"full\",\"stale\":false,"
            "\"updated_at_ms\":0,\"nozzles\":[{\"id\":\"T0\",\"active\":true,\"state\":null,\"diameter_mm\":null,"
            "\"temperature\":{\"current_c\":200.5,\"target_c\":null},\"material\":{\"type\":null,\"color\":null},"
            "\"filament_detected\":null}]}");
  v.job.active_toolhead = -1;
  EXPECT_NE(unified_api_nozzles_json(v).find("\"nozzles\":[]"), std::string::npos);
  // Restored so that the next check fails for the detail level alone.
  v.job.active_toolhead = 0;
  v.detail_level = 0;
  EXPECT_NE(unified_api_nozzles_json(v).find("\"nozzles\":[]"), std::string::npos);
}

// The protocol decides first, and then the kind of storage or the name of the maker. Bambu gives
// the same text for slots and spools, while anycubic_kobra_signed tells them apart. For moonraker
// the manufacturer or the brand may match, in any case but as a whole word, so Creality3D does not
// count. The same name under creality_lan gives the general material_system.
TEST(UnifiedMaterials, SystemIdentifier) {
  struct Case {
    PrinterProtocol protocol;
    const char* manufacturer;
    const char* brand;
    bool unit_slots;
    const char* system;
  } cases[] = {
      {PrinterProtocol::bambu_lan, "", "", false, "ams_or_ams_lite"},
      {PrinterProtocol::bambu_lan, "", "", true, "ams_or_ams_lite"},
      {PrinterProtocol::prusalink, "", "", false, "external_spool"},
      {PrinterProtocol::anycubic_kobra_signed, "", "", true, "ace_pro"},
      {PrinterProtocol::anycubic_kobra_signed, "", "", false, "external_spool"},
      {PrinterProtocol::moonraker, "", "CREALITY", true, "cfs"},
      {PrinterProtocol::moonraker, "Creality", "", true, "cfs"},
      {PrinterProtocol::moonraker, "Creality3D", "", true, "material_system"},
      {PrinterProtocol::moonraker, "Voron", "", true, "material_system"},
      {PrinterProtocol::creality_lan, "creality", "creality", true, "material_system"},
  };
  for (const Case& c : cases) {
    UnifiedPrinterView v;
    v.detail_level = 1;
    v.protocol = c.protocol;
    v.manufacturer = c.manufacturer;
    v.brand = c.brand;
    if (c.unit_slots) {
      // A default slot is enough: the system is available because an entry exists, even if nothing
      // is installed in it.
      v.job.materials.slots.resize(1);
    } else {
      v.job.materials.external_spools.resize(1);
    }
    const std::string materials = unified_api_materials_json(v);
    EXPECT_NE(materials.find(std::string("\"available\":true,")), std::string::npos) << materials;
    EXPECT_NE(materials.find(std::string("\"system\":\"") + c.system + "\""), std::string::npos) << materials;
  }
  // One matching name is enough, even when the other name is a different one.
  EXPECT_STREQ(material_system_id(PrinterProtocol::moonraker, "x", "cReAlItY"), "cfs");
}

// Slots are listed at the default detail level too. Opaque black, 0x000000FF, is a real color,
// whereas 0 is none, and any negative source number is written as null, -3 as well as -1.
TEST(UnifiedMaterials, SlotValues) {
  UnifiedPrinterView v;
  v.job.materials.slots = {slot(true, false, 1, 2, "ASA", 0x000000FF, 150), slot(false, false, -3, -1, "", 0, -1)};
  // Filled with a material name that occurs nowhere else, so the search at the end shows that this
  // slot is not written.
  v.job.materials.compatibility_slot = slot(true, true, 0, 0, "COMPAT", 0, 5);
  const std::string materials = unified_api_materials_json(v);
  EXPECT_NE(materials.find("{\"id\":\"slot-0\",\"installed\":true,\"feeding\":false,\"material\":\"ASA\","
                           "\"color\":\"#000000FF\",\"remaining_percent\":100,\"source_unit\":1,\"source_slot\":2}"),
            std::string::npos)
      << materials;
  EXPECT_NE(materials.find("{\"id\":\"slot-1\",\"installed\":false,\"feeding\":false,\"material\":null,"
                           "\"color\":null,\"remaining_percent\":null,\"source_unit\":null,\"source_slot\":null}"),
            std::string::npos)
      << materials;
  EXPECT_EQ(materials.find("COMPAT"), std::string::npos);
}
