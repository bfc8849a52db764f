// The Anycubic session, its FLV camera sample and its SSDP lane against
// simulated printers (lab/sims/anycubic_printer.py: the printer's "/info",
// SSDP answers, a mosquitto broker on TLS and the FLV camera). Each suite's
// lab says which printer stands at which index.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/model/printer_profile.h"
#include "core/model/printer_snapshot.h"
#include "core/trace/trace_sink.h"
#include "desktop/clock/engine_clock.h"
#include "desktop/discovery/anycubic_info.h"
#include "desktop/discovery/anycubic_ssdp_lane.h"
#include "desktop/net/scoped_fd.h"
#include "desktop/net/tcp_connect.h"
#include "desktop/net/tls/tls_key_pin_policy.h"
#include "desktop/printers/anycubic/anycubic_flv_sample.h"
#include "desktop/printers/anycubic/anycubic_session.h"
#include "lab_environment.h"
#include "platform/printers/families.h"
#include "platform/trace/diagnostic_transport_trace.h"
#include "session_polling.h"
#include "support/trace_test_support.h"

namespace {

using tessaline::core::ConnectionState;
using tessaline::core::PrinterProfile;
using tessaline::core::PrinterProtocol;
using tessaline::core::PrinterSnapshot;
using lab::offline;
using lab::online;
using lab::poll_until;

// The cn is both the serial of the test profile and the value that discovery must read back from
// the printer. The device id and the password are also searched for in the session's trace, where
// they must not turn up, so keep them distinctive enough that no other record text could contain
// them by chance.
constexpr const char* lab_cn = "CN42LAB0001";
constexpr const char* lab_device = "labdev0042";
constexpr const char* lab_user = "lab-kobra-user";
constexpr const char* lab_password = "lab-kobra-pass-9Z";

// The pin of the key the printer's broker presents, taken as an owner would:
// from a connection that trusts anything, once.
std::string printer_pin(int index) {
  const std::string address = lab::printer(9883, index).address;
  desktop::ScopedFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9883);
  inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  // Failure is reported as an empty pin, both here and when the handshake below does not complete.
  // Nothing in this helper fails the test, so a caller that depends on a real pin has to check it,
  // as the start test does with its length of 64.
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return {};
  // A new client context verifies no certificate unless told to, which is why the handshake can
  // succeed with whatever key the broker shows.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  // SSL_set_fd does not hand over ownership of the descriptor: SSL_free leaves it open, and the
  // ScopedFd remains its one owner.
  SSL_set_fd(ssl, fd.get());
  std::string pin;
  // The certificate is borrowed from the SSL object, so it is not freed here, and the pin has to
  // be computed before SSL_free.
  if (SSL_connect(ssl) == 1) pin = desktop::key_pin_of(SSL_get0_peer_certificate(ssl));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return pin;
}

// Builds the profile that the normal printers accept; tests that want a refusal copy it and change
// a field. The fields are reused for this family: serial holds the cn, api_key the device id and
// access_code the key pin. The id 4 comes back as printer_id in the session's snapshots.
PrinterProfile profile(const std::string& pin) {
  PrinterProfile p;
  p.id = 4;
  p.protocol = PrinterProtocol::anycubic_kobra_signed;
  p.serial = lab_cn;
  p.api_key = lab_device;
  p.access_code = pin;
  p.model = "Kobra 3 Max";
  p.http_username = lab_user;
  p.http_password = lab_password;
  return p;
}

// A trace session of the Anycubic family, media allowed, read back as records.
class Traced : public testing::Test {
 protected:
  void SetUp() override {
    // The counter is static because gtest builds a new fixture object for each test. The first
    // test in the process gets token 5001, the next 5002, so records are always read back under a
    // token of their own.
    static std::uint64_t next = 5000;
    token = ++next;
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a trace
    // that did not begin.
    ASSERT_TRUE(tessaline::core::diagnostic_trace().begin(
        token, "p1", "s" + std::to_string(token), "anycubic_kobra_signed", true,
        tessaline::platform::printer_family(PrinterProtocol::anycubic_kobra_signed).trace));
  }
  void TearDown() override { tessaline::core::diagnostic_trace().stop(); }
  std::vector<std::string> records() { return trace_test::drain(tessaline::core::diagnostic_trace(), token); }
  std::string all() { return trace_test::joined(records()); }

  std::uint64_t token = 0;
};

// --- the session -------------------------------------------------------------------

// p0 normal, p1 cloud, p2 a cn that changes after its first answer.
TEST(AnycubicSessionLab, StartRefusesWhatIsNotThisLanPrinter) {
  // This comes first because the other steps need the simulated printers; without them the run
  // stops here with a hint instead of a string of connection errors.
  ASSERT_FALSE(lab::printer(18910).address.empty()) << "run inside the printer lab";
  const std::string pin = printer_pin(0);
  ASSERT_EQ(pin.size(), 64u);
  desktop::AnycubicSession session;

  // Refused before any request.
  struct Case {
    const char* name;
    std::uint16_t port;
    PrinterProfile profile;
  };
  // Each of the following profiles starts from the good one and spoils a single field, so a
  // refusal can be put down to that field. The two port cases in the table do the reverse: good
  // profile, wrong port.
  PrinterProfile other_protocol = profile(pin);
  other_protocol.protocol = PrinterProtocol::elegoo_cc2;
  PrinterProfile long_device = profile(pin);
  long_device.api_key = std::string(65, 'd');
  PrinterProfile dotted_device = profile(pin);
  dotted_device.api_key = "lab.dev";
  PrinterProfile upper_pin = profile(pin);
  // The inner cast is needed because toupper is undefined for a negative char value.
  for (char& c : upper_pin.access_code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  PrinterProfile short_pin = profile(pin.substr(1));
  PrinterProfile no_password = profile(pin);
  no_password.http_password.clear();
  const Case cases[] = {{"port 9883", 9883, profile(pin)},  {"port 80", 80, profile(pin)},
                        {"another protocol", 18910, other_protocol}, {"65-character device id", 18910, long_device},
                        {"device id with a dot", 18910, dotted_device}, {"upper-case pin", 18910, upper_pin},
                        {"63-digit pin", 18910, short_pin},          {"empty password", 18910, no_password}};
  for (const Case& c : cases) {
    // The baseline is taken anew for each case once the network is quiet, so that late packets of
    // an earlier connection are not counted against this start.
    const std::uint64_t sent = lab::lan_packets_sent_when_quiet();
    EXPECT_FALSE(session.start(lab::printer(c.port, 0), c.profile, false)) << c.name;
    EXPECT_EQ(lab::lan_packets_sent(), sent) << c.name << ": nothing sent";
    EXPECT_EQ(session.poll().connection, ConnectionState::stopped) << c.name;
  }

  // Refused by what "/info" says.
  EXPECT_FALSE(session.start(lab::printer(18910, 1), profile(pin), false)) << "cloud mode";
  PrinterProfile other_printer = profile(pin);
  // Pin, device id and login still fit printer 0; the cn alone differs from what the printer
  // reports.
  other_printer.serial = "CN42LAB0002";
  EXPECT_FALSE(session.start(lab::printer(18910, 0), other_printer, false)) << "another cn";
  // The order matters: the printer gives its expected cn only in its first answer, so the same
  // call succeeds once and then fails. The second start also meets a session that is already
  // started, and the poll after it shows that a refused start leaves it stopped rather than
  // running on with the earlier printer.
  EXPECT_TRUE(session.start(lab::printer(18910, 2), profile(printer_pin(2)), false)) << "first answer";
  EXPECT_FALSE(session.start(lab::printer(18910, 2), profile(printer_pin(2)), false)) << "the cn changed";
  EXPECT_EQ(session.poll().connection, ConnectionState::stopped);
}

// p0 normal (EC key), p1 normal with an RSA key.
TEST_F(Traced, AnycubicSessionObservesThePrinter) {
  for (int index : {0, 1}) {
    SCOPED_TRACE(index);
    desktop::AnycubicSession session;
    // The clock starts before start(), so the 3000 ms limit covers the "/info" request as well as
    // the connection and the first report.
    const std::uint64_t started = desktop::now_ms();
    ASSERT_TRUE(session.start(lab::printer(18910, index), profile(printer_pin(index)), false));
    PrinterSnapshot snapshot = session.poll();
    EXPECT_EQ(snapshot.printer_id, 4u);
    snapshot = poll_until(session, 8000, online);
    ASSERT_EQ(snapshot.connection, ConnectionState::online);
    const std::uint64_t first_report = desktop::now_ms() - started;
    std::printf("first valid report %llu ms after start\n", static_cast<unsigned long long>(first_report));
    EXPECT_LT(first_report, 3000u);
    // Being online does not yet mean that slots, light and nozzle are known, so a second wait lets
    // those parts arrive before they are checked.
    snapshot = poll_until(session, 5000, [](const PrinterSnapshot& s) {
      return !s.job.materials.slots.empty() && s.job.light_supported && s.job.nozzle_current_known;
    });
    EXPECT_TRUE(snapshot.job.available);
    EXPECT_EQ(snapshot.job.materials.slots.size(), 4u);
    EXPECT_TRUE(snapshot.job.fan_known);
    EXPECT_TRUE(snapshot.job.camera_supported);
  }
  // The trace is read once, after both printers. A text that must be present may therefore come
  // from either run, while a text that must be absent is ruled out for both.
  const std::string trace = all();
  EXPECT_NE(trace.find(R"({"stage":"server_trust","outcome":"pinned"})"), std::string::npos);
  EXPECT_NE(trace.find("/printer-device/info/report"), std::string::npos);
  EXPECT_EQ(trace.find(lab_device), std::string::npos);
  EXPECT_EQ(trace.find(lab_password), std::string::npos);
  // Media were not allowed: no camera sample and no observation.
  EXPECT_EQ(trace.find("camera_observation"), std::string::npos);
}

TEST_F(Traced, AnycubicSessionWithAnotherPinEndsAtOnceAndStaysQuiet) {
  std::string pin = printer_pin(0);
  // Changing the last character keeps the pin well formed: one ending in 7 now ends in 0, one
  // ending in 0 now ends in 1. So start() accepts the profile and the mismatch shows only in the
  // handshake, during the first poll.
  pin.back() = pin.back() == '0' ? '1' : '0';
  desktop::AnycubicSession session;
  // Media are allowed here so that the missing camera record checked at the end means something;
  // with media off it would be missing anyway.
  ASSERT_TRUE(session.start(lab::printer(18910, 0), profile(pin), true));
  const PrinterSnapshot end = session.poll();
  EXPECT_EQ(end.connection, ConnectionState::offline);
  const std::uint64_t sent = lab::lan_packets_sent_when_quiet();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  const PrinterSnapshot later = session.poll();
  EXPECT_EQ(later.connection, ConnectionState::offline);
  // An unchanged time shows that polling a closed session does not refresh its snapshot.
  EXPECT_EQ(later.updated_at_ms, end.updated_at_ms);
  EXPECT_EQ(lab::lan_packets_sent(), sent) << "a closed session sends nothing";
  const std::string trace = all();
  EXPECT_NE(trace.find(R"({"stage":"server_trust","outcome":"verification_failed"})"), std::string::npos);
  EXPECT_EQ(trace.find("no_advertised_stream"), std::string::npos);  // no valid report came
}

// p0: a broker that accepts and never answers; p1: no broker at all.
TEST_F(Traced, AnycubicSessionGivesUpOnAStalledOrMissingBroker) {
  struct Case {
    int index;
    std::uint64_t at_least_ms;
    std::uint64_t at_most_ms;
  };
  // The stalled broker must hold the poll for 3000 to 3600 ms, while the missing one has to fail
  // within 500 ms.
  for (const Case& c : {Case{0, 3000, 3600}, Case{1, 0, 500}}) {
    SCOPED_TRACE(c.index);
    desktop::AnycubicSession session;
    // Any well-formed pin: no handshake gets far enough to need it.
    ASSERT_TRUE(session.start(lab::printer(18910, c.index), profile(std::string(64, 'a')), false));
    // Here the clock starts after start(), so only the poll is timed. One poll has to go all the
    // way to offline, which means it waits out the handshake itself.
    const std::uint64_t started = desktop::now_ms();
    EXPECT_EQ(session.poll().connection, ConnectionState::offline);
    const std::uint64_t took = desktop::now_ms() - started;
    EXPECT_GE(took, c.at_least_ms);
    EXPECT_LE(took, c.at_most_ms);
  }
  const std::vector<std::string> lines = records();
  std::size_t failed = 0;
  for (const std::string& line : lines) {
    if (line.find(R"({"stage":"server_trust","outcome":"verification_failed"})") != std::string::npos) ++failed;
  }
  // One record for each of the two printers: a broker that cannot be reached is traced with the
  // same outcome as one that stalls.
  EXPECT_EQ(failed, 2u);
}

// p0: a printer that never reports.
TEST_F(Traced, AnycubicSessionGivesUpOnASilentPrinterAfter18Seconds) {
  desktop::AnycubicSession session;
  const std::uint64_t started = desktop::now_ms();
  ASSERT_TRUE(session.start(lab::printer(18910, 0), profile(printer_pin(0)), true));
  // The 20000 ms allowance lies above the 18600 ms upper bound, so a session that gives up
  // somewhat late is still seen to end and then fails on its time.
  const PrinterSnapshot end = poll_until(session, 20000, offline);
  ASSERT_EQ(end.connection, ConnectionState::offline);
  const std::uint64_t took = desktop::now_ms() - started;
  EXPECT_GE(took, 18000u);
  EXPECT_LE(took, 18600u);
  const std::string trace = all();
  // An accepted subscription shows that the connection itself worked, so the timeout is due to the
  // missing reports.
  EXPECT_NE(trace.find(R"({"stage":"mqtt_subscription","outcome":"accepted"})"), std::string::npos);
  EXPECT_NE(trace.find(R"({"stage":"valid_status","outcome":"timeout"})"), std::string::npos);
  // Queries went out in their burst order, the first under message id qv-1.
  EXPECT_NE(trace.find(R"("msgid":"qv-1")"), std::string::npos);
  // find() gives the first occurrence, so these lines compare when each query type first appears.
  // The spellings "tempature" and "peripherie" are matched literally; tidying them up would break
  // the match.
  EXPECT_LT(trace.find(R"("type":"info")"), trace.find(R"("type":"tempature")"));
  EXPECT_LT(trace.find(R"("type":"light")"), trace.find(R"("type":"peripherie")"));
}

// --- the camera sample -------------------------------------------------------------------

// p0 normal (Baseline with delimiters), p1 High with two slices a picture,
// p2 camera off, p3 a web page, p4 no keyframes.
TEST_F(Traced, AnycubicFlvSampleNamesEachOutcome) {
  struct Case {
    int index;
    const char* result;
    const char* status;
  };
  // Status 200 goes with three different results, so the HTTP status alone does not tell whether a
  // picture came.
  const Case cases[] = {{0, "encoded_keyframe", "200"}, {1, "encoded_keyframe", "200"}, {2, "camera_inactive", "503"},
                        {3, "invalid_flv", "200"},      {4, "no_keyframe", "200"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    tessaline::platform::DiagnosticTransportTrace trace("anycubic_kobra_signed");
    const std::uint64_t started = desktop::now_ms();
    desktop::observe_anycubic_flv(lab::printer(desktop::anycubic_camera_port, c.index), trace);
    EXPECT_LE(desktop::now_ms() - started, 3500u);
    // Reading inside the loop matters: the later cases expect no framing record, which holds only
    // because the records of the first two cases were already taken out by their own call.
    const std::string text = all();
    // For printer 2 the text sought is "result":"camera_inactive","status":503. The two fields
    // must stand next to each other in this order, and the status is a bare number.
    EXPECT_NE(text.find(std::string(R"("result":")") + c.result + R"(","status":)" + c.status), std::string::npos)
        << text.substr(0, 2000);
    // The result is a C string, so it is wrapped in std::string to compare the text and not the
    // pointers.
    const bool keyframe = std::string(c.result) == "encoded_keyframe";
    // Comparing for equality checks both directions: the framing record must be there for a
    // keyframe and must be missing for the other outcomes.
    EXPECT_EQ(text.find(R"("framing":"flv")") != std::string::npos, keyframe);
    EXPECT_EQ(text.find(R"("framing":"annex-b")") != std::string::npos, keyframe);
  }
}

TEST_F(Traced, AnycubicFlvSampleRefusesAnotherPortWithoutARequest) {
  tessaline::platform::DiagnosticTransportTrace trace("anycubic_kobra_signed");
  const std::uint64_t sent = lab::lan_packets_sent_when_quiet();
  desktop::observe_anycubic_flv(lab::printer(8080, 0), trace);
  EXPECT_EQ(lab::lan_packets_sent(), sent);
  const std::vector<std::string> lines = records();
  // The refusal is still traced, as exactly one record with status 0 since no HTTP answer exists.
  // The check is fatal because the next line reads lines[0].
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("result":"invalid_peer","status":0,"keyframes_received":0)"), std::string::npos)
      << lines[0];
}

// --- discovery -------------------------------------------------------------------------------

// p0 normal, p1 a foreign location, p2 oversized replies.
TEST(AnycubicSsdpLab, ATargetIsAskedDirectlyAndBySsdp) {
  desktop::AnycubicSearch search = desktop::discover_anycubic_ssdp(lab::printer(18910, 0).address);
  ASSERT_TRUE(search.direct_candidate);
  EXPECT_STREQ(search.direct_candidate->outcome, "verified");
  ASSERT_TRUE(search.direct_identity);
  EXPECT_EQ(search.direct_identity->serial, lab_cn);
  EXPECT_TRUE(search.direct_identity->eligible);
  // Two searches go out, yet the checks below want one candidate and one printer: repeated
  // answers, and being found both directly and by SSDP, must not list a printer twice.
  EXPECT_EQ(search.summary.searches_sent, 2u);
  ASSERT_EQ(search.summary.candidates.size(), 1u);
  EXPECT_STREQ(search.summary.candidates[0].model, "Kobra 3 Max");
  ASSERT_EQ(search.printers.size(), 1u);
  EXPECT_EQ(search.printers[0].endpoint.port, 18910);
  EXPECT_TRUE(search.printers[0].credentials_hint);

  // Oversized replies are dropped uncounted; the direct request still knows the printer.
  search = desktop::discover_anycubic_ssdp(lab::printer(18910, 2).address);
  EXPECT_TRUE(search.summary.candidates.empty());
  // Both counters are unsigned and cannot cancel out, so a sum of 0 means that each is 0.
  EXPECT_EQ(search.summary.other_replies + search.summary.rejected_location, 0u);
  EXPECT_TRUE(search.direct_identity);

  // A target outside the LAN: nothing at all.
  search = desktop::discover_anycubic_ssdp("8.8.8.8");
  EXPECT_FALSE(search.direct_candidate);
  EXPECT_EQ(search.summary.searches_sent, 0u);
}

TEST(AnycubicSsdpLab, TheWholeLanIsAskedThroughTheGroup) {
  // An empty target means the whole LAN, so there is no single host to ask directly and
  // direct_candidate stays unset.
  const desktop::AnycubicSearch search = desktop::discover_anycubic_ssdp("");
  EXPECT_FALSE(search.direct_candidate);
  EXPECT_EQ(search.summary.rejected_location, 2u);  // p1, once per search
  ASSERT_EQ(search.summary.candidates.size(), 1u);
  EXPECT_EQ(std::string(search.summary.candidates[0].address), lab::printer(18910, 0).address);
  // Of the three printers only printer 0 is left: printer 1 is rejected for its location and the
  // replies of printer 2 are too large.
  EXPECT_EQ(search.printers.size(), 1u);
}

TEST(AnycubicSsdpLab, InfoAsksOnlyPort18910) {
  tessaline::platform::AnycubicDiscoveryCandidate candidate;
  // The marker shows whether the call wrote to the candidate. On the wrong port it must survive,
  // so the refusal comes before any result is recorded; the accepted request then has to replace
  // it with "verified".
  candidate.outcome = "untouched";
  EXPECT_FALSE(desktop::anycubic_info(lab::printer(9883, 0), &candidate));
  EXPECT_STREQ(candidate.outcome, "untouched");
  // A printer whose SSDP location names another host still answers its own /info.
  EXPECT_TRUE(desktop::anycubic_info(lab::printer(18910, 1), &candidate));
  EXPECT_STREQ(candidate.outcome, "verified");
}

}  // namespace
