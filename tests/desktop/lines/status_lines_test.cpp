/*
 * Pins down the exact text of the lines the desktop program writes to standard error, which are
 * either a keyword followed by one compact JSON object or a plain English sentence. The tests that
 * print capture standard error, call the writers and compare the whole output, so member order,
 * spacing, number format and the final newline all count. The tables give protocols by number,
 * which lets them also reach values that have no name of their own in the lines.
 */
#include "desktop/lines/status_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/stderr_capture.h"

using tessaline::core::PrinterProtocol;

namespace {

PrinterProtocol protocol_value(unsigned value) { return static_cast<PrinterProtocol>(value); }

desktop::Endpoint endpoint(const char* address, std::uint16_t port) {
  desktop::Endpoint e;
  e.address = address;
  e.port = port;
  return e;
}

}  // namespace

TEST(StatusLines, ProtocolNamesOfTheLines) {
  // The position in this list is the numeric value of the protocol, so reordering the enum breaks
  // the match: 0 is moonraker, 9 is anycubic_kobra_signed, while 5 and 10 to 12 come out as
  // unsupported.
  const char* expected[] = {"moonraker",   "bambu",        "prusalink", "elegoo_sdcp",
                            "elegoo_cc2",  "unsupported",  "uniformation", "tinymaker",
                            "octoprint",   "anycubic_kobra_signed", "unsupported", "unsupported",
                            "unsupported"};
  for (unsigned v = 0; v < std::size(expected); ++v) {
    EXPECT_STREQ(desktop::protocol_name(protocol_value(v)), expected[v]) << v;
  }
  EXPECT_STREQ(desktop::protocol_name(protocol_value(255)), "unsupported");
}

TEST(StatusLines, FoundAndAuthLinesByteForByte) {
  // Each row holds the arguments of one status_line call and the line it must give. An empty
  // model, an empty control mode or a null source adds no member, and the members that remain keep
  // one order: id, protocol, endpoint, source, control mode, model, brand, archive brand, archive
  // model.
  struct Case {
    const char* keyword;
    unsigned protocol;
    // Printed as passed, while archive_model appears only for some models. Under protocol 9,
    // anycubic kobra s1 gives the archive model Kobra S1 and Photon gives none. Under protocol 3,
    // Centauri Carbon with brand ELEGOO gets one, and lower-case centauri carbon without a brand
    // does not.
    const char* model;
    // An empty brand is filled in for some protocols: 1 gives Bambu Lab and 4 gives ELEGOO, while
    // 0, 3 and 6 leave it out. A brand that was passed is printed unchanged, but archive_brand
    // needs a match with the driver: under protocol 0, klipper gives Klipper and Creality gives
    // none.
    const char* brand;
    const char* source;
    // Protocol 9 prints lan and cloud; the row with Cloud shows that the match is case-sensitive
    // and that another spelling is dropped.
    const char* control_mode;
    const char* line;
  } cases[] = {
      // AUTH carries only id, protocol and endpoint, whatever else is passed.
      {"AUTH", 1, "X1C", "Bambu Lab", "bambu_announcement", "lan",
       R"(AUTH {"printer_id":7,"protocol":"bambu","endpoint":"192.168.1.40:8883"})"},
      {"FOUND", 1, "", "", "bambu_announcement", "",
       R"(FOUND {"printer_id":7,"protocol":"bambu","endpoint":"192.168.1.40:8883","source":"bambu_announcement","brand":"Bambu Lab","archive_brand":"Bambu Lab"})"},
      {"FOUND", 1, "P1S", "", nullptr, "",
       R"(FOUND {"printer_id":7,"protocol":"bambu","endpoint":"192.168.1.40:8883","model":"P1S","brand":"Bambu Lab","archive_brand":"Bambu Lab","archive_model":"P1S"})"},
      // Brand matches the driver's name ignoring case: archive brand, no archive model.
      {"FOUND", 0, "Voron 2.4", "klipper", "http_port_identity", "",
       R"(FOUND {"printer_id":7,"protocol":"moonraker","endpoint":"192.168.1.40:8883","source":"http_port_identity","model":"Voron 2.4","brand":"klipper","archive_brand":"Klipper"})"},
      {"FOUND", 0, "", "", nullptr, "",
       R"(FOUND {"printer_id":7,"protocol":"moonraker","endpoint":"192.168.1.40:8883"})"},
      {"FOUND", 0, "", "Creality", nullptr, "",
       R"(FOUND {"printer_id":7,"protocol":"moonraker","endpoint":"192.168.1.40:8883","brand":"Creality"})"},
      {"FOUND", 3, "Centauri Carbon", "ELEGOO", "sdcp_websocket_identity", "",
       R"(FOUND {"printer_id":7,"protocol":"elegoo_sdcp","endpoint":"192.168.1.40:8883","source":"sdcp_websocket_identity","model":"Centauri Carbon","brand":"ELEGOO","archive_brand":"ELEGOO","archive_model":"Centauri Carbon"})"},
      {"FOUND", 3, "centauri carbon", "", nullptr, "",
       R"(FOUND {"printer_id":7,"protocol":"elegoo_sdcp","endpoint":"192.168.1.40:8883","model":"centauri carbon"})"},
      {"FOUND", 6, "GKtwo", "", nullptr, "",
       R"(FOUND {"printer_id":7,"protocol":"uniformation","endpoint":"192.168.1.40:8883","model":"GKtwo","archive_model":"GKtwo"})"},
      {"FOUND", 4, "Saturn 4", "", "cc2_udp_broadcast", "",
       R"(FOUND {"printer_id":7,"protocol":"elegoo_cc2","endpoint":"192.168.1.40:8883","source":"cc2_udp_broadcast","model":"Saturn 4","brand":"ELEGOO","archive_brand":"ELEGOO"})"},
      {"FOUND", 9, "anycubic kobra s1", "", "anycubic_info", "cloud",
       R"(FOUND {"printer_id":7,"protocol":"anycubic_kobra_signed","endpoint":"192.168.1.40:8883","source":"anycubic_info","control_mode":"cloud","model":"anycubic kobra s1","brand":"Anycubic","archive_brand":"Anycubic","archive_model":"Kobra S1"})"},
      {"FOUND", 9, "Photon", "", nullptr, "Cloud",
       R"(FOUND {"printer_id":7,"protocol":"anycubic_kobra_signed","endpoint":"192.168.1.40:8883","model":"Photon","brand":"Anycubic","archive_brand":"Anycubic"})"},
      {"FOUND", 9, "", "", nullptr, "lan",
       R"(FOUND {"printer_id":7,"protocol":"anycubic_kobra_signed","endpoint":"192.168.1.40:8883","control_mode":"lan","brand":"Anycubic","archive_brand":"Anycubic"})"},
      // Control mode belongs to the signed Anycubic family only.
      {"FOUND", 2, "MK4", "", nullptr, "lan",
       R"(FOUND {"printer_id":7,"protocol":"prusalink","endpoint":"192.168.1.40:8883","model":"MK4","brand":"Prusa Research","archive_brand":"Prusa Research","archive_model":"MK4"})"},
      {"FOUND", 7, "TinyMaker", "", "http_port_identity", "",
       R"(FOUND {"printer_id":7,"protocol":"tinymaker","endpoint":"192.168.1.40:8883","source":"http_port_identity","model":"TinyMaker","brand":"TinyMaker","archive_brand":"TinyMaker","archive_model":"TinyMaker"})"},
      {"FOUND", 8, "OctoPrint", "", nullptr, "lan",
       R"(FOUND {"printer_id":7,"protocol":"octoprint","endpoint":"192.168.1.40:8883","model":"OctoPrint","brand":"OctoPrint","archive_brand":"OctoPrint","archive_model":"OctoPrint"})"},
      // A protocol the lines have no name for keeps only what discovery said.
      {"FOUND", 10, "Form 4", "", nullptr, "cloud",
       R"(FOUND {"printer_id":7,"protocol":"unsupported","endpoint":"192.168.1.40:8883","model":"Form 4"})"},
      {"FOUND", 12, "Thing", "Thing", nullptr, "",
       R"(FOUND {"printer_id":7,"protocol":"unsupported","endpoint":"192.168.1.40:8883","model":"Thing","brand":"Thing"})"},
      // The keyword must be exactly FOUND for the extra members.
      {"FOUNDX", 1, "P1S", "", "bambu_announcement", "",
       R"(FOUNDX {"printer_id":7,"protocol":"bambu","endpoint":"192.168.1.40:8883"})"},
  };
  const desktop::Endpoint where = endpoint("192.168.1.40", 8883);
  for (const Case& c : cases) {
    // A new capture per row keeps each comparison to the output of one call. The row text has no
    // newline, so one is added when comparing.
    StderrCapture capture;
    ASSERT_TRUE(capture.ok());
    desktop::status_line(c.keyword, 7, protocol_value(c.protocol), where, c.model, c.brand,
                         c.source, c.control_mode);
    EXPECT_EQ(capture.take(), std::string(c.line) + "\n");
  }
}

TEST(StatusLines, FoundTextsAreEscapedIntoOneLine) {
  StderrCapture capture;
  // The largest 32-bit id must appear with all its digits. The line break in the model must become
  // an escape, since a raw one would split the record for a parent that reads line by line.
  desktop::status_line("FOUND", 4294967295u, PrinterProtocol::moonraker, endpoint("10.0.0.2", 7125),
                       "a\"b\nc", "", nullptr, "");
  EXPECT_EQ(capture.take(),
            "FOUND {\"printer_id\":4294967295,\"protocol\":\"moonraker\",\"endpoint\":\"10.0.0.2:"
            "7125\",\"model\":\"a\\\"b\\nc\"}\n");
}

TEST(StatusLines, ResultLineHasEveryFeatureInOrder) {
  tessaline::core::DiagnosticPrinterResult result;
  result.printer_id = 3;
  result.state = tessaline::core::DiagnosticPrinterState::complete;
  // The session is the largest 64-bit value and is expected as a quoted string; a reader that
  // keeps JSON numbers as doubles would round it if it were bare. The sequence 42 stays a plain
  // number.
  result.coverage.observe(tessaline::core::DiagnosticFeature::telemetry,
                          {18446744073709551615ull, 42, true, true});
  StderrCapture capture;
  desktop::report_result(result);
  const std::string unobserved = R"({"status":"unobserved","reason":"not_observed","session":"0","sequence":0})";
  std::string expected = R"(RESULT {"printer_id":3,"state":"complete","coverage":{)";
  // All twelve features are expected in this order, including the eleven that nothing was observed
  // for.
  const char* features[] = {"identity", "telemetry", "temperatures", "tools", "materials", "motion",
                            "resin", "thumbnail", "layers", "camera", "warnings", "completion"};
  for (const char* f : features) {
    if (f != features[0]) expected += ",";
    expected += std::string("\"") + f + "\":";
    // Converted to std::string so that the text is compared; == on two char pointers would compare
    // addresses.
    expected += std::string(f) == "telemetry"
                    ? R"({"status":"observed","reason":"observed","session":"18446744073709551615","sequence":42})"
                    : unobserved;
  }
  expected += "}}\n";
  EXPECT_EQ(capture.take(), expected);
}

TEST(StatusLines, GapProgressAndSentences) {
  StderrCapture capture;
  // A count of 0 and a null reason each suppress the line, so these twelve calls yield ten lines.
  desktop::report_gap("trace_dropped", 0);
  desktop::report_gap(nullptr, 3);
  desktop::report_gap("trace_dropped", 5);
  // This count must print exactly. Passed through a double, as cJSON stores numbers, it would be
  // rounded up to 18446744073709551616.
  desktop::report_gap("printers_dropped", 18446744073709551615ull);
  desktop::report_progress(0);
  desktop::report_progress(100);
  desktop::print_scan_started();
  desktop::print_observing(PrinterProtocol::anycubic_kobra_signed, 12);
  desktop::print_scan_summary(0, 0);
  desktop::print_scan_summary(3, 2);
  desktop::print_target_refused();
  desktop::print_engine_failed();
  EXPECT_EQ(capture.take(),
            "GAP {\"reason\":\"trace_dropped\",\"count\":5}\n"
            "GAP {\"reason\":\"printers_dropped\",\"count\":18446744073709551615}\n"
            "PROGRESS {\"percent\":0}\n"
            "PROGRESS {\"percent\":100}\n"
            "Looking for supported printers on the local network.\n"
            "Observing anycubic_kobra_signed printer 12.\n"
            "Verified printers: 0. Observed printers: 0.\n"
            "Verified printers: 3. Observed printers: 2.\n"
            "Enter a private IPv4 printer address on a directly connected LAN.\n"
            "Scanner engine could not complete the operation.\n");
}

TEST(StatusLines, JsonStatusWritesNothingForNull) {
  StderrCapture capture;
  // Null drops the whole line, keyword included, so only one BONJOUR line is expected below.
  desktop::json_status("BONJOUR", nullptr);
  cJSON* object = cJSON_CreateObject();
  cJSON_AddStringToObject(object, "service", "_octoprint._tcp");
  cJSON_AddNumberToObject(object, "count", 2);
  desktop::json_status("BONJOUR", object);
  cJSON_Delete(object);  // still the caller's
  EXPECT_EQ(capture.take(), "BONJOUR {\"service\":\"_octoprint._tcp\",\"count\":2}\n");
}
