/*
 * Checks how the outcome of one HTTP poll becomes the snapshot that is kept. A sample passes
 * through with a new time, a missing one becomes an offline snapshot for the given printer, and a
 * rejected login is also noted in the process's diagnostic trace.
 */
#include "desktop/printers/http_poll_snapshot.h"

#include <gtest/gtest.h>

#include "core/trace/trace_sink.h"

namespace {

using tessaline::core::ConnectionState;
using tessaline::core::PrinterSnapshot;
using tessaline::platform::PrusaLinkError;

// The sample's own time, 12, gives way to the poll time, 9000.
TEST(HttpPollSnapshot, SampleKeptAndStampedWithThePollTime) {
  PrinterSnapshot sample;
  sample.printer_id = 4;
  sample.connection = ConnectionState::online;
  sample.message = "printing";
  sample.updated_at_ms = 12;
  const PrinterSnapshot kept = desktop::http_poll_snapshot(PrusaLinkError::None, &sample, 4, 9000);
  EXPECT_EQ(kept.printer_id, 4u);
  EXPECT_EQ(kept.connection, ConnectionState::online);
  EXPECT_EQ(kept.message, "printing");
  EXPECT_EQ(kept.updated_at_ms, 9000u);
}

// None is among the errors because the missing sample alone makes the printer offline.
TEST(HttpPollSnapshot, NoSampleIsAnOfflinePrinterAtThePollTime) {
  for (const PrusaLinkError error : {PrusaLinkError::TimedOut, PrusaLinkError::Busy,
                                     PrusaLinkError::BadResponse, PrusaLinkError::None}) {
    const PrinterSnapshot kept = desktop::http_poll_snapshot(error, nullptr, 4, 9000);
    EXPECT_EQ(kept.printer_id, 4u);
    EXPECT_EQ(kept.connection, ConnectionState::offline);
    EXPECT_EQ(kept.updated_at_ms, 9000u);
  }
}

TEST(HttpPollSnapshot, RejectedAuthenticationMarksTheTraceSession) {
  tessaline::core::TraceSink& sink = tessaline::core::diagnostic_trace();
  ASSERT_TRUE(sink.begin(9, "p4", "s9", "octoprint", false));
  (void)desktop::http_poll_snapshot(PrusaLinkError::TimedOut, nullptr, 4, 100);
  // An ordinary failure must leave the flag down, so that the check after AuthRejected shows what
  // raised it.
  EXPECT_FALSE(sink.status().auth_required);
  const PrinterSnapshot kept =
      desktop::http_poll_snapshot(PrusaLinkError::AuthRejected, nullptr, 4, 200);
  EXPECT_TRUE(sink.status().auth_required);
  EXPECT_EQ(kept.connection, ConnectionState::offline);
  sink.stop();
}

}  // namespace
