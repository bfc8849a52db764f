// The SDCP session and the discovery probe against the sdcp_printer simulator
// on the lab LAN. Printers: 0 Elegoo, 1 Uniformation (both push their
// Attributes with every status), 2 a Uniformation printer that never sends a
// status, 3 an Elegoo printer whose messages are not JSON, 4 a Uniformation
// printer that writes the length of each message in front of it. Each logs
// the requests it gets to /tmp/sdcp-requests-ADDRESS.log.
#include <cjson/cJSON.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json_tree.h"
#include "core/model/printer_profile.h"
#include "core/trace/trace_sink.h"
#include "desktop/clock/engine_clock.h"
#include "desktop/discovery/sdcp_identity.h"
#include "desktop/printers/sdcp/sdcp_session.h"
#include "lab_environment.h"
#include "support/trace_test_support.h"

namespace {

using tessaline::core::ConnectionState;
using tessaline::core::PrinterProfile;
using tessaline::core::PrinterProtocol;
using tessaline::core::PrinterSnapshot;

// As the simulator names its printers.
constexpr const char* elegoo_mainboard = "0a69ee780fbd40d7bfb95b312250bf46";
// The 32 hex digits serve as the Elegoo serial, while the Uniformation one below has 16. Both
// lengths are accepted by start; the 20 digits tried in RefusalsAndFailures are not.
constexpr const char* uniformation_mainboard = "5c2d8e1f9a3b4d60";
// The ids the printers name as their own, which differ from their mainboard ids. A request that
// carries one of these in Id shows that the session or probe was given it or learned it from the
// printer.
constexpr const char* elegoo_root_id = "a5e1d7c09b3f4e2a8d6c1b0f7e9a3c51";
constexpr const char* uniformation_root_id = "9d4c2b1a0f8e7d6c5b4a39281706f5e4";
constexpr std::uint16_t sdcp_port = 3030;

// One logged JSON request. A field that is absent or of another type keeps its default, so cmd -1
// cannot be mistaken for Cmd 0, the status request.
struct Request {
  std::string id;
  int cmd = -1;
  std::string request_id;
  std::string mainboard;
};

// What printer `index` has been asked so far: its WebSocket requests and the
// paths of its HTTP requests.
struct Log {
  std::vector<Request> requests;
  std::vector<std::string> gets;
};

// Reads the whole log from its first line on every call. The log still holds what earlier tests
// caused, so a test takes the count before it acts and looks only at entries from that index on. A
// log that cannot be opened reads as empty.
Log read_log(int index) {
  Log log;
  std::ifstream in("/tmp/sdcp-requests-" + lab::env(("LAB_PRINTER_" + std::to_string(index)).c_str()) + ".log");
  for (std::string line; std::getline(in, line);) {
    // rfind from position 0 matches only at the start of the line. "GET /a.bmp" is kept as
    // "/a.bmp", without its first four characters.
    if (line.rfind("GET ", 0) == 0) {
      log.gets.push_back(line.substr(4));
      continue;
    }
    const tessaline::core::JsonTree root(cJSON_Parse(line.c_str()));
    // cJSON finds nothing in a null object, and its type checks are false for null. A request
    // without Data is therefore still counted, with cmd -1 and empty strings.
    const cJSON* data = cJSON_GetObjectItemCaseSensitive(root.get(), "Data");
    Request r;
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(root.get(), "Id");
    if (cJSON_IsString(id)) r.id = id->valuestring;
    const cJSON* cmd = cJSON_GetObjectItemCaseSensitive(data, "Cmd");
    if (cJSON_IsNumber(cmd)) r.cmd = cmd->valueint;
    const cJSON* request_id = cJSON_GetObjectItemCaseSensitive(data, "RequestID");
    if (cJSON_IsString(request_id)) r.request_id = request_id->valuestring;
    const cJSON* mainboard = cJSON_GetObjectItemCaseSensitive(data, "MainboardID");
    if (cJSON_IsString(mainboard)) r.mainboard = mainboard->valuestring;
    log.requests.push_back(r);
  }
  return log;
}

// The id 1 set here is the one a snapshot has to give back as its printer_id.
PrinterProfile profile(PrinterProtocol protocol, const std::string& serial) {
  PrinterProfile p;
  p.id = 1;
  p.protocol = protocol;
  p.serial = serial;
  return p;
}

// Polls every 1,500 ms as the backend does until `done` holds or `limit` polls.
template <typename Done>
std::vector<PrinterSnapshot> poll_until(desktop::SdcpSession& session, int limit, Done done) {
  // All snapshots are kept in poll order, so a test can compare the first state with the one that
  // ended the polling.
  std::vector<PrinterSnapshot> snapshots;
  for (int i = 0; i < limit; ++i) {
    // Taken before the poll, so the poll's own time counts towards the 1,500 ms: after a poll of
    // 400 ms the wait is 1,100 ms, and after one of 2,000 ms there is none.
    const std::uint64_t next = desktop::now_ms() + 1500;
    snapshots.push_back(session.poll());
    if (done(snapshots.back())) break;
    while (desktop::now_ms() < next) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return snapshots;
}

class SdcpSessionLab : public testing::Test {
 protected:
  // Printer 4 has the highest index used here. A failed assertion in SetUp keeps the test body
  // from running, so no test goes on without addresses.
  void SetUp() override { ASSERT_FALSE(lab::env("LAB_PRINTER_4").empty()) << "run inside the SDCP lab"; }
};

TEST_F(SdcpSessionLab, ElegooRequestsCarryTheMainboardUntilAnIdIsKnown) {
  const std::size_t before = read_log(0).requests.size();
  // Read before the session exists, so it is a lower bound for the engine time from which the
  // session counts its requests.
  const std::uint64_t started = desktop::now_ms();
  desktop::SdcpSession session;
  ASSERT_TRUE(session.start(lab::printer(sdcp_port, 0), profile(PrinterProtocol::elegoo_sdcp, elegoo_mainboard), "",
                            false));
  const PrinterSnapshot first = session.poll();
  EXPECT_EQ(first.connection, ConnectionState::online);
  EXPECT_EQ(first.printer_id, 1u);
  session.poll();

  const Log log = read_log(0);
  // An assertion, because the checks below index the first two new requests.
  ASSERT_GE(log.requests.size(), before + 3);
  // Empty for the first new request, which is checked against the clock; each later one is checked
  // against the number before it.
  std::optional<std::uint64_t> previous;
  for (std::size_t i = before; i < log.requests.size(); ++i) {
    const Request& r = log.requests[i];
    EXPECT_EQ(r.id, elegoo_mainboard);
    EXPECT_EQ(r.mainboard, elegoo_mainboard);
    // The request number as 16 hex digits, which are parsed back below.
    EXPECT_EQ(r.request_id.size(), 16u);
    // Request numbers count on from the engine time at start.
    const std::uint64_t number = std::stoull(r.request_id, nullptr, 16);
    if (previous) {
      EXPECT_EQ(number, *previous + 1);
    } else {
      // With a start at 1000 the first number may be 1001 to 1100, written as 00000000000003e9 to
      // 000000000000044c. The 100 ms leave room for the time between this test's clock reading and
      // the session's.
      EXPECT_GE(number, started + 1);
      EXPECT_LE(number, started + 100);
    }
    previous = number;
  }
  EXPECT_EQ(log.requests[before].cmd, 1) << "the attributes first";
  EXPECT_EQ(log.requests[before + 1].cmd, 0);

  // With the id discovery learned, every request carries that one.
  desktop::SdcpSession known;
  ASSERT_TRUE(known.start(lab::printer(sdcp_port, 0), profile(PrinterProtocol::elegoo_sdcp, elegoo_mainboard),
                          elegoo_root_id, false));
  EXPECT_EQ(known.poll().connection, ConnectionState::online);
  EXPECT_EQ(read_log(0).requests.back().id, elegoo_root_id);
}

TEST_F(SdcpSessionLab, UniformationLearnsThePrintersIdAndAsksForEachTaskOnce) {
  const std::size_t before = read_log(1).requests.size();
  const std::size_t gets_before = read_log(1).gets.size();
  desktop::SdcpSession session;
  ASSERT_TRUE(session.start(lab::printer(sdcp_port, 1),
                            profile(PrinterProtocol::uniformation_sdcp, uniformation_mainboard), "", true));
  // Eight polls give the session about 12 s to learn the id, ask for the task's history and
  // download the picture.
  const std::vector<PrinterSnapshot> snapshots =
      poll_until(session, 8, [](const PrinterSnapshot& s) { return s.job.preview != nullptr; });
  ASSERT_FALSE(snapshots.empty());
  EXPECT_EQ(snapshots.back().connection, ConnectionState::online);
  ASSERT_NE(snapshots.back().job.preview, nullptr) << "the preview shows from the poll after the download";
  EXPECT_EQ(snapshots.front().job.preview, nullptr);
  // Two more polls: the cached picture, no second download or history request.
  const PrinterSnapshot later = session.poll();
  // This compares pointers, so a second download of equal bytes into a new buffer would fail here.
  EXPECT_EQ(later.job.preview, snapshots.back().job.preview) << "the same bytes, shared";

  const Log log = read_log(1);
  ASSERT_GT(log.requests.size(), before + 2);
  const std::string first_id = log.requests[before].id;
  // The Uniformation mainboard id has 16 characters, so a length of 32 also shows that it does not
  // stand in for the unknown id, as the mainboard does with Elegoo.
  EXPECT_EQ(first_id.size(), 32u) << "a random id until the printer names its own";
  EXPECT_NE(first_id, uniformation_root_id);
  EXPECT_EQ(log.requests.back().id, uniformation_root_id);
  // Counts Cmd 321 over the whole session, including the poll made after the preview was there.
  int history = 0;
  for (std::size_t i = before; i < log.requests.size(); ++i) history += log.requests[i].cmd == 321 ? 1 : 0;
  EXPECT_EQ(history, 1) << "the task's history is asked for once";
  ASSERT_EQ(log.gets.size(), gets_before + 1) << "one download per task";
  EXPECT_EQ(log.gets.back().rfind("/media/emmc0/history_image/", 0), 0u) << log.gets.back();
  EXPECT_EQ(log.gets.back().substr(log.gets.back().size() - 4), ".bmp");
}

TEST_F(SdcpSessionLab, OneCameraObservationForTheSameAttributes) {
  tessaline::core::TraceSink& sink = tessaline::core::diagnostic_trace();
  // Begun before the session starts, so that the first Attributes message is in the trace. The
  // number 41 is the one drain takes the lines by.
  ASSERT_TRUE(sink.begin(41, "p1", "s41", "elegoo", true));
  {
    // The inner block ends the session before the trace is drained, so the counts below cover its
    // whole life.
    desktop::SdcpSession session;
    ASSERT_TRUE(session.start(lab::printer(sdcp_port, 0), profile(PrinterProtocol::elegoo_sdcp, elegoo_mainboard),
                              elegoo_root_id, true));
    // The printer pushes its Attributes with every status, every 5 s.
    poll_until(session, 6, [](const PrinterSnapshot&) { return false; });
  }
  int observations = 0;
  int attributes = 0;
  for (const std::string& line : trace_test::drain(sink, 41)) {
    observations += line.find("\"camera_observation\":true") != std::string::npos ? 1 : 0;
    attributes += line.find("\"Attributes\"") != std::string::npos ? 1 : 0;
  }
  sink.stop();
  // Six polls last about 9 s, longer than the 5 s between pushes, so the Attributes come more than
  // once. Two such lines and one observation leave 1. Without this check a single arrival would
  // also give one observation and prove nothing about repeats.
  EXPECT_GE(attributes - observations, 1) << "Attributes seen again";
  EXPECT_EQ(observations, 1);
}

TEST_F(SdcpSessionLab, RefusalsAndFailures) {
  // A serial of 20 hex digits: refused before anything is sent.
  const std::uint64_t packets = lab::lan_packets_sent_when_quiet();
  desktop::SdcpSession bad_serial;
  EXPECT_FALSE(bad_serial.start(lab::printer(sdcp_port, 0),
                                profile(PrinterProtocol::elegoo_sdcp, "0123456789abcdef0123"), "", false));
  // Here the serial is valid and only the protocol is wrong, so each of the two refusals has a
  // single cause.
  EXPECT_FALSE(bad_serial.start(lab::printer(sdcp_port, 0), profile(PrinterProtocol::moonraker, elegoo_mainboard),
                                "", false));
  // An unchanged count shows that neither start opened a connection. It was first taken once the
  // LAN was quiet, so that late packets of earlier tests do not count.
  EXPECT_EQ(lab::lan_packets_sent(), packets);
  const PrinterSnapshot never = bad_serial.poll();
  EXPECT_EQ(never.connection, ConnectionState::offline);

  // Replies and Attributes but never a status: offline after the poll's 4 s.
  desktop::SdcpSession silent;
  ASSERT_TRUE(silent.start(lab::printer(sdcp_port, 2),
                           profile(PrinterProtocol::uniformation_sdcp, uniformation_mainboard), "", false));
  const std::uint64_t began = desktop::now_ms();
  const PrinterSnapshot offline = silent.poll();
  const std::uint64_t took = desktop::now_ms() - began;
  EXPECT_EQ(offline.connection, ConnectionState::offline);
  // The lower bound shows that the poll waited for a status, the upper one that it gave up at its
  // 4 s limit.
  EXPECT_GE(took, 3900u);
  EXPECT_LE(took, 4300u);

  // A message that breaks the rules: offline at once, and for good.
  desktop::SdcpSession broken;
  ASSERT_TRUE(broken.start(lab::printer(sdcp_port, 3), profile(PrinterProtocol::elegoo_sdcp, elegoo_mainboard), "",
                           false));
  EXPECT_EQ(broken.poll().connection, ConnectionState::offline);
  const std::uint64_t again = desktop::now_ms();
  EXPECT_EQ(broken.poll().connection, ConnectionState::offline);
  // 1000 ms is well below the 4 s a poll spends on a silent printer, so a poll that waited again
  // would fail here.
  EXPECT_LT(desktop::now_ms() - again, 1000u) << "the fault sticks: nothing is waited for";
}

TEST_F(SdcpSessionLab, LengthPrefixedMessagesAreRead) {
  tessaline::core::TraceSink& sink = tessaline::core::diagnostic_trace();
  ASSERT_TRUE(sink.begin(42, "p4", "s42", "uniformation", true));
  {
    desktop::SdcpSession session;
    ASSERT_TRUE(session.start(lab::printer(sdcp_port, 4),
                              profile(PrinterProtocol::uniformation_sdcp, uniformation_mainboard), "", true));
    const PrinterSnapshot first = session.poll();
    EXPECT_EQ(first.connection, ConnectionState::online);
    EXPECT_EQ(session.poll().connection, ConnectionState::online);
  }
  // The session was started without an id, so it can only have this one from a prefixed message it
  // managed to read.
  EXPECT_EQ(read_log(4).requests.back().id, uniformation_root_id) << "the printer's own id, learned";
  int observations = 0;
  for (const std::string& line : trace_test::drain(sink, 42)) {
    observations += line.find("\"camera_observation\":true") != std::string::npos ? 1 : 0;
  }
  sink.stop();
  EXPECT_EQ(observations, 1) << "the camera facts of a prefixed Attributes message";
}

TEST_F(SdcpSessionLab, DiscoveryProbe) {
  // What the probe must report for one printer. A null outcome means the evidence has to be empty.
  // The protocol is compared only for printers that are found.
  struct Probe {
    int printer;
    bool found;
    PrinterProtocol protocol;
    const char* root_id;
    const char* outcome;
  };
  const Probe probes[] = {
      {0, true, PrinterProtocol::elegoo_sdcp, elegoo_root_id, "accepted"},
      {1, true, PrinterProtocol::uniformation_sdcp, uniformation_root_id, "accepted"},
      {2, false, PrinterProtocol::moonraker, "", "incomplete"},
      {3, false, PrinterProtocol::moonraker, "", nullptr},  // nothing it sent parses: no samples
      {4, true, PrinterProtocol::uniformation_sdcp, uniformation_root_id, "accepted"},
  };
  for (const Probe& p : probes) {
    const std::size_t before = read_log(p.printer).requests.size();
    // Both outputs start with a value the probe must replace. For printer 3 they have to come back
    // empty, which shows that a failed probe clears them too.
    std::string root_id = "stale";
    std::string evidence = "stale";
    const std::uint64_t began = desktop::now_ms();
    const auto identity = desktop::sdcp_identity(lab::printer(sdcp_port, p.printer), root_id, &evidence);
    const std::uint64_t took = desktop::now_ms() - began;
    std::fprintf(stderr, "probe of printer %d: %s in %llu ms\n", p.printer, identity ? "proven" : "not proven",
                 static_cast<unsigned long long>(took));
    ASSERT_EQ(identity.has_value(), p.found) << p.printer;
    EXPECT_LE(took, 4600u) << p.printer;
    EXPECT_EQ(root_id, p.root_id) << p.printer;
    if (p.outcome == nullptr) {
      EXPECT_EQ(evidence, "") << p.printer;
    } else {
      EXPECT_NE(evidence.find(std::string("\"outcome\":\"") + p.outcome + "\""), std::string::npos) << evidence;
    }
    // The evidence must not contain either mainboard id, whichever printer was probed and whatever
    // the outcome.
    EXPECT_EQ(evidence.find(elegoo_mainboard), std::string::npos);
    EXPECT_EQ(evidence.find(uniformation_mainboard), std::string::npos);
    if (!identity) continue;
    EXPECT_EQ(identity->protocol, p.protocol);
    EXPECT_TRUE(identity->supported);
    // One attributes request, then one status request with the printer's own id.
    const Log log = read_log(p.printer);
    // An exact count, so a repeated or additional request fails. It also guards the two indexed
    // entries below.
    ASSERT_EQ(log.requests.size(), before + 2) << p.printer;
    EXPECT_EQ(log.requests[before].cmd, 1);
    // The probe knows no mainboard yet. read_log gives an empty string for an absent MainboardID
    // as well as for an empty one.
    EXPECT_EQ(log.requests[before].mainboard, "");
    EXPECT_EQ(log.requests[before + 1].cmd, 0);
    EXPECT_EQ(log.requests[before + 1].id, p.root_id);
  }
}

}  // namespace
