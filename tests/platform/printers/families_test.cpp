/*
 * Checks the lookup from a printer protocol to the family that speaks it, and the trace rules each
 * family brings along. The lookup tests compare addresses, so they rely on each accessor returning
 * one lasting object. The trace tests open a session through begin_family, which hands the
 * family's rules to a sink, then either ask the transport trace about a path or compare the JSON
 * drained from the sink. Two of them share the sink from diagnostic_trace(), so they stop each
 * session before the next begins and count their tokens from different bases.
 */
#include "platform/printers/families.h"

#include "core/trace/trace_sink.h"
#include "platform/printers/anycubic/anycubic_family.h"
#include "platform/printers/bambu/bambu_family.h"
#include "platform/printers/elegoo_cc2/elegoo_cc2_family.h"
#include "platform/printers/moonraker/moonraker_family.h"
#include "platform/printers/octoprint/octoprint_family.h"
#include "platform/printers/prusalink/prusalink_family.h"
#include "platform/printers/sdcp/sdcp_family.h"
#include "platform/printers/tinymaker/tinymaker_family.h"
#include "platform/trace/diagnostic_trace_names.h"
#include "platform/trace/diagnostic_transport_trace.h"
#include "support/trace_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tessaline::core;
using namespace tessaline::platform;
using trace_test::drain;
using trace_test::member_of;

namespace {

// Casts a raw number, so the table can also probe values that no family speaks, such as 5 or 255.
PrinterProtocol protocol_value(unsigned value) { return static_cast<PrinterProtocol>(value); }

// Begins a trace session of the protocol's family, as the diagnostic service does.
void begin_family(TraceSink& sink, std::uint64_t token, PrinterProtocol protocol) {
  // ASSERT_TRUE returns from this helper alone: after a failed begin the test is marked as failed,
  // but its caller carries on.
  ASSERT_TRUE(sink.begin(token, "p1", "s" + std::to_string(token), trace_protocol_name(protocol),
                         false, printer_family(protocol).trace));
}

}  // namespace

// printer_family returns a reference, so a protocol without a speaker still yields an object. The
// test pins down that this object has empty lists and neutral flags.
TEST(PrinterFamilies, EachProtocolHasTheOneFamilyThatSpeaksIt) {
  struct Case {
    unsigned protocol;
    const PrinterFamily* family;  // null: no family speaks it
    bool needs_credentials;
  } cases[] = {
      {0, &moonraker_family(), false},  {1, &bambu_family(), true},
      {2, &prusalink_family(), true},   {3, &sdcp_family(), false},
      {4, &elegoo_cc2_family(), false}, {5, nullptr, false},
      {6, &sdcp_family(), false},       {7, &tinymaker_family(), false},
      {8, &octoprint_family(), true},   {9, &anycubic_family(), true},
      {10, nullptr, false},             {11, nullptr, false},
      {12, nullptr, false},             {255, nullptr, false},
  };
  for (const Case& c : cases) {
    const PrinterProtocol protocol = protocol_value(c.protocol);
    const PrinterFamily& family = printer_family(protocol);
    // Counted over the registered list, apart from the lookup: a protocol claimed by two families
    // gives 2 here, which printer_family alone would hide.
    const auto speakers = std::count_if(
        printer_families().begin(), printer_families().end(), [&](const PrinterFamily* f) {
          return std::find(f->protocols.begin(), f->protocols.end(), protocol) != f->protocols.end();
        });
    EXPECT_EQ(speakers, c.family != nullptr ? 1 : 0) << c.protocol;
    if (c.family != nullptr) {
      // Compares addresses, not contents: protocols 3 and 6 must lead to the very same
      // sdcp_family() object.
      EXPECT_EQ(&family, c.family) << c.protocol;
    } else {
      // A protocol without a family asks nothing of the generic layers.
      EXPECT_TRUE(family.protocols.empty()) << c.protocol;
      EXPECT_TRUE(family.trace.untraced_paths.empty()) << c.protocol;
      EXPECT_FALSE(family.trace.redact_signed_data) << c.protocol;
      EXPECT_FALSE(family.maker_brand) << c.protocol;
      EXPECT_EQ(family.archive_model, ArchiveModel::none) << c.protocol;
    }
    EXPECT_EQ(family.needs_credentials, c.needs_credentials) << c.protocol;
  }
  // Nine protocols in the table have a family and two of them share one, which makes 8.
  // Registering another family fails here until the number is raised.
  EXPECT_EQ(printer_families().size(), 8u);
}

TEST(PrinterFamilies, LabelledArchiveModelsHaveALabel) {
  for (const PrinterFamily* family : printer_families()) {
    // The equality works both ways: a labelled family must supply model_label, and a family with
    // another archive model must leave it null.
    EXPECT_EQ(family->archive_model == ArchiveModel::labelled, family->model_label != nullptr);
  }
}

// An HTTP exchange a family keeps out of the trace is recorded for every other
// family: the path belongs to the family, not to the transport.
TEST(FamilyTraceRules, UntracedPathsBelongToTheirFamily) {
  // Rows differ in one detail at a time. An added "?x" or "/" makes a path traced again, so paths
  // match as a whole. The signed Anycubic session withholds /info on port 18910 but not on 80,
  // while Moonraker's path is withheld on both ports tried.
  struct Case {
    PrinterProtocol session;
    const char* path;
    std::uint16_t port;
    bool traced;
  } cases[] = {
      {PrinterProtocol::moonraker, "/server/files/config/printer.cfg", 7125, false},
      {PrinterProtocol::moonraker, "/server/files/config/printer.cfg", 80, false},
      {PrinterProtocol::moonraker, "/server/files/config/printer.cfg?x", 7125, true},
      {PrinterProtocol::moonraker, "/api/config", 80, true},
      {PrinterProtocol::moonraker, "/info", 18910, true},
      {PrinterProtocol::tinymaker, "/api/config", 80, false},
      {PrinterProtocol::tinymaker, "/api/config/", 80, true},
      {PrinterProtocol::tinymaker, "/server/files/config/printer.cfg", 80, true},
      {PrinterProtocol::anycubic_kobra_signed, "/info", 18910, false},
      {PrinterProtocol::anycubic_kobra_signed, "/info", 80, true},
      {PrinterProtocol::prusalink, "/api/config", 80, true},
      {PrinterProtocol::prusalink, "/info", 18910, true},
      {PrinterProtocol::formlabs, "/api/config", 80, true},
  };
  TraceSink& sink = diagnostic_trace();
  std::uint64_t token = 7100;
  for (const Case& c : cases) {
    begin_family(sink, ++token, c.session);
    {
      // Takes no sink argument, so the session must already be open on the shared sink. The inner
      // scope destroys this object before stop() ends the session.
      DiagnosticTransportTrace trace;
      EXPECT_EQ(trace.traces_path(c.path, c.port), c.traced) << trace_protocol_name(c.session) << c.path;
    }
    sink.stop();
  }
  // Without a session nothing is recorded, and no path is singled out.
  DiagnosticTransportTrace idle;
  // The tinymaker session withheld this same path and port, so the check also shows that no rule
  // outlives its session.
  EXPECT_TRUE(idle.traces_path("/api/config", 80));
}

TEST(FamilyTraceRules, BambuTrayIdsAndAnycubicSignatures) {
  TraceSink sink;
  // The same value sits under a known key and under "other", which tells replacement by value from
  // replacement by key.
  const char* payload = R"({"tray_uuid":"TRAY-UUID-1","other":"TRAY-UUID-1"})";
  begin_family(sink, 1, PrinterProtocol::moonraker);
  TraceEvent e = trace_test::event(1, 1, "{}", payload);
  ASSERT_EQ(sink.emit(e), TraceEmitResult::queued);
  // The baseline: the payload comes back unchanged, so the alias in the next step is not something
  // the sink does to every payload.
  EXPECT_EQ(member_of(drain(sink, 1).at(0), "payload"), payload);

  begin_family(sink, 2, PrinterProtocol::bambu_lan);
  // The event is reused, so its token has to follow each new session.
  e.token = 2;
  e.protocol = "bambu";
  ASSERT_EQ(sink.emit(e), TraceEmitResult::queued);
  // Both places get the same alias, so equal ids can still be matched up in a trace.
  EXPECT_EQ(member_of(drain(sink, 2).at(0), "payload"), R"({"tray_uuid":"alias-1","other":"alias-1"})");

  begin_family(sink, 3, PrinterProtocol::anycubic_kobra_signed);
  e.token = 3;
  e.protocol = "anycubic_kobra_signed";
  e.payload = R"({"data":{"info":"SIGNED-BLOB-XYZ"},"echo":"SIGNED-BLOB-XYZ"})";
  ASSERT_EQ(sink.emit(e), TraceEmitResult::queued);
  e.payload = R"({"data":"SECOND-BLOB-123","echo":"SECOND-BLOB-123"})";
  ASSERT_EQ(sink.emit(e), TraceEmitResult::queued);
  // One drain returns both events, so the indexes below rely on the order in which they were
  // emitted.
  const std::vector<std::string> lines = drain(sink, 3);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(member_of(lines[0], "payload"), R"({"data":{"info":"[redacted]"},"echo":"[redacted]"})");
  EXPECT_EQ(member_of(lines[1], "payload"), R"({"data":"[redacted]","echo":"[redacted]"})");

  // Another family's session leaves a "data" member as it is.
  begin_family(sink, 4, PrinterProtocol::elegoo_cc2);
  e.token = 4;
  e.protocol = "elegoo_cc2";
  ASSERT_EQ(sink.emit(e), TraceEmitResult::queued);
  // The payload is still the second blob from the step before, so text that was redacted there
  // must pass through here.
  EXPECT_EQ(member_of(drain(sink, 4).at(0), "payload"), e.payload);
}

// The id a message carries is looked for where the session's family puts it.
TEST(FamilyTraceRules, MessageIdsFollowTheSessionsFamily) {
  // Carries both kinds of id, so the suffix reveals which one was chosen: 7 from sequence_id or
  // m-9 from msgid.
  const char* nested = R"({"print":{"sequence_id":"7"},"msgid":"m-9"})";
  struct Case {
    PrinterProtocol session;
    // Includes the closing quote because member_of returns raw JSON text; the id must therefore
    // end the value.
    const char* correlation_suffix;
  } cases[] = {
      {PrinterProtocol::bambu_lan, "-7\""},
      {PrinterProtocol::moonraker, "-7\""},
      {PrinterProtocol::anycubic_kobra_signed, "-m-9\""},
  };
  TraceSink& sink = diagnostic_trace();
  std::uint64_t token = 7200;
  for (const Case& c : cases) {
    begin_family(sink, ++token, c.session);
    {
      DiagnosticTransportTrace trace;
      trace.message("mqtt", "send", nested, "");
    }
    const std::vector<std::string> lines = drain(sink, token);
    sink.stop();
    // Comes after stop(), because a failing ASSERT leaves the test at once and would otherwise
    // leave the shared session open.
    ASSERT_EQ(lines.size(), 1u);
    const std::string correlation = member_of(lines[0], "correlation_id");
    EXPECT_TRUE(correlation.ends_with(c.correlation_suffix)) << correlation;
  }
}
