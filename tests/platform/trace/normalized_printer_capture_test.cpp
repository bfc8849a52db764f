/*
 * Passes a printer profile and a caller-filled view to capture_normalized_printer and checks what
 * reaches the trace sink. The fixture opens a trace under one token before each test and stops it
 * afterwards, and capture drains the records under that same token. One test pins the order and
 * tagging of the two records of an online printer. The other expects silence when the view is not
 * online or carries a different printer id.
 */
#include "platform/trace/normalized_printer_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/trace/trace_sink.h"
#include "support/trace_test_support.h"

namespace {

using tessaline::core::ConnectionState;
using tessaline::core::PrinterProfile;
using tessaline::core::PrinterProtocol;
using tessaline::core::UnifiedPrinterView;

constexpr std::uint64_t token = 41;

class NormalizedPrinterCapture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sink.begin(token, "p2", "s41", "moonraker", false)); }
  void TearDown() override { sink.stop(); }

  std::vector<std::string> capture(ConnectionState connection, std::uint32_t snapshot_printer) {
    PrinterProfile profile;
    profile.id = 2;
    profile.protocol = PrinterProtocol::moonraker;
    profile.manufacturer = "Voron";
    tessaline::platform::capture_normalized_printer(
        profile,
        [&](UnifiedPrinterView& view) {
          // The profile id is fixed at 2, so an argument of 3 yields an online view that belongs
          // to another printer.
          view.connection_printer_id = snapshot_printer;
          view.connection = connection;
          view.updated_at_ms = 1000;
        },
        "moonraker");
    return trace_test::drain(sink, token);
  }

  tessaline::core::TraceSink& sink = tessaline::core::diagnostic_trace();
};

TEST_F(NormalizedPrinterCapture, OnlinePrinterLeavesMaterialsThenNozzles) {
  const std::vector<std::string> records = capture(ConnectionState::online, 2);
  // This has to be an ASSERT, because records[0] and records[1] are indexed right below.
  ASSERT_EQ(records.size(), 2u) << trace_test::joined(records);
  const std::string materials = trace_test::member_of(records[0], "payload");
  const std::string nozzles = trace_test::member_of(records[1], "payload");
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the payload open.
  EXPECT_EQ(materials.rfind("{\"normalized_materials\":{", 0), 0u) << materials;
  EXPECT_EQ(nozzles.rfind("{\"normalized_nozzles\":{", 0), 0u) << nozzles;
  for (const std::string& record : records) {
    EXPECT_EQ(trace_test::member_of(record, "transport"), "\"discovery\"");
    EXPECT_EQ(trace_test::member_of(record, "direction"), "\"internal\"");
  }
}

TEST_F(NormalizedPrinterCapture, NothingUnlessOnlineAndTheSamePrinter) {
  EXPECT_TRUE(capture(ConnectionState::offline, 2).empty());
  EXPECT_TRUE(capture(ConnectionState::connecting, 2).empty());
  EXPECT_TRUE(capture(ConnectionState::online, 3).empty()) << "a snapshot of another printer";
}

}  // namespace
