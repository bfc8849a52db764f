/*
 * Runs DiagnosticService through scripted sessions on a hand-driven millisecond clock and checks
 * its snapshots and the trace it exports. A fake backend supplies discovery results and printer
 * snapshots, and the fixture holds the sink, that backend and the service together with the shared
 * time `now`. A turn sends a heartbeat, ticks the service, then pulls finished trace records into
 * `lines`. Backend polls can run a hook that alters the snapshot and emits telemetry before the
 * service sees either. start() leaves the work to the first tick, so a test can still script the
 * backend between the two.
 */
#include "platform/diagnostics/diagnostic_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/trace/trace_sink.h"
#include "support/trace_test_support.h"

namespace {

using tessaline::core::ConnectionState;
using tessaline::core::CoverageStatus;
using tessaline::core::DiagnosticFeature;
using tessaline::core::DiagnosticPhase;
using tessaline::core::DiagnosticPrinterState;
using tessaline::core::PrinterProfile;
using tessaline::core::PrinterProtocol;
using tessaline::core::PrinterSnapshot;
using tessaline::core::TraceEvent;
using tessaline::core::TraceSink;
using tessaline::platform::DiagnosticBackend;
using tessaline::platform::DiagnosticCandidate;
using tessaline::platform::DiagnosticDiscovery;
using tessaline::platform::DiagnosticOpenService;
using tessaline::platform::DiagnosticRequest;
using tessaline::platform::DiagnosticService;
using tessaline::platform::DiagnosticSnapshot;

// A backend played from the test: discovery hands out `found` once it is
// ready; the open connection returns `snapshot`, after running `on_poll`.
class ScriptedBackend : public DiagnosticBackend {
 public:
  bool discover_ok = true;
  // While false, discovery() returns a default result and leaves the search pending, which is how
  // tests hold a session in its discovering phase.
  bool ready = true;
  // The default is a finished search with no candidates, so a test that sets nothing here gets a
  // session that ends without a connection.
  DiagnosticDiscovery found = done_discovery();
  bool connect_ok = true;
  // Counts refused attempts too, because connect() increments it before looking at connect_ok.
  int connects = 0;
  PrinterProfile connected;
  PrinterSnapshot snapshot;
  // Left empty, the hook is skipped and printer() returns `snapshot` as it stands.
  std::function<void()> on_poll;

  static DiagnosticDiscovery done_discovery() {
    DiagnosticDiscovery d;
    d.done = true;
    return d;
  }

  // A new search clears the mark of an earlier cancel. With discover_ok false nothing becomes
  // pending, so discovering() stays false as well.
  bool discover(const DiagnosticRequest&) override {
    pending_ = discover_ok;
    cancelled_ = false;
    return discover_ok;
  }
  // Gives the result out once: collecting it clears pending_ and moves `found` away, so a later
  // call returns a default result. After a cancel the candidates are dropped, but the result still
  // has to be collected.
  DiagnosticDiscovery discovery() override {
    if (!pending_ || !ready) return {};
    pending_ = false;
    DiagnosticDiscovery result = std::move(found);
    if (cancelled_) result.candidates.clear();
    return result;
  }
  // Leaves pending_ set, so discovering() keeps returning true until discovery() is called with
  // `ready` true. The cancelled session in the heartbeat test stays active because of this.
  void cancel_discovery() override { cancelled_ = true; }
  bool discovering() const override { return pending_; }
  bool connect(const PrinterProfile& profile, bool) override {
    ++connects;
    connected = profile;
    running_ = connect_ok;
    return connect_ok;
  }
  void stop() override { running_ = false; }
  bool running() const override { return running_; }
  // The hook must run before the copy is made, since it writes into `snapshot` and the caller
  // should get those new values in the same poll.
  PrinterSnapshot printer() override {
    if (on_poll) on_poll();
    return snapshot;
  }

 private:
  bool pending_ = false;
  bool cancelled_ = false;
  bool running_ = false;
};

// Builds a printer that is ready to connect; tests switch off or add what they need. The id also
// picks the last part of the endpoint's host, 10 + id, so id 2 gives 12 and candidates stay
// distinct.
DiagnosticCandidate candidate(std::uint32_t id, bool needs_credentials = false,
                              PrinterProtocol protocol = PrinterProtocol::moonraker) {
  DiagnosticCandidate c;
  c.profile.id = id;
  c.profile.protocol = protocol;
  c.profile.display_name = "K1";
  c.profile.model = "K1";
  c.profile.endpoint = "http://192.168.1." + std::to_string(10 + id) + ":7125";
  c.needs_credentials = needs_credentials;
  c.supported = true;
  c.eligible = true;
  return c;
}

// The default of 30 seconds is the shortest duration the service accepts; 29 is refused in the
// range test.
DiagnosticRequest request(std::uint32_t seconds = 30) {
  DiagnosticRequest r;
  r.seconds = seconds;
  return r;
}

// The pointer refers into `snap`, so the caller must keep that snapshot alive while using it.
// Returns null when the printer has no result.
const tessaline::core::DiagnosticPrinterResult* result_of(const DiagnosticSnapshot& snap,
                                                          std::uint32_t printer_id) {
  for (const auto& r : snap.results) {
    if (r.printer_id == printer_id) return &r;
  }
  return nullptr;
}

class DiagnosticServiceTest : public ::testing::Test {
 protected:
  TraceSink sink;
  ScriptedBackend backend;
  // Declared after sink and backend because it is built from both. Members are destroyed in
  // reverse order, so the service goes away before the objects it was given.
  DiagnosticService service{backend, sink};
  std::uint32_t session = 0;
  // Milliseconds; it moves only in run_until() or when a test changes it, and turn() leaves it
  // alone.
  std::uint64_t now = 0;
  std::vector<std::string> lines;  // the trace as the export thread writes it

  void start(DiagnosticRequest r = request()) {
    session = service.start(r);
    // A fatal assertion in a helper returns from the helper alone, so after a failure here the
    // test body still carries on.
    ASSERT_NE(session, 0u);
  }

  // One turn of the run loop at `now`, followed by a full export of the trace.
  void turn(bool beat = true) {
    // The return value is ignored because heartbeat() returns false once the session is over, and
    // many tests keep turning past that point.
    if (beat) service.heartbeat(session);
    service.tick(now);
    export_trace();
  }

  // Turns every 50 ms up to and including `until`.
  void run_until(std::uint64_t until, bool beat = true) {
    // Leaves `now` one step beyond `until`. After run_until(950) from 0 the clock reads 1000, so a
    // hook installed next first runs in the tick at 1000.
    for (; now <= until; now += 50) turn(beat);
  }

  DiagnosticSnapshot snap() const { return service.snapshot(); }

  DiagnosticPrinterState state(std::uint32_t printer_id) const {
    // Held in a local because result_of() returns a pointer into it; a temporary snapshot would be
    // gone before the state is read.
    const DiagnosticSnapshot s = snap();
    const auto* r = result_of(s, printer_id);
    // A printer without a result also reads as queued, so this value alone does not show that the
    // printer is listed.
    return r != nullptr ? r->state : DiagnosticPrinterState::queued;
  }

  void export_trace() {
    const std::uint64_t token = snap().trace_token;
    // The read position belongs to one trace token. When the token changes, a half-read record and
    // the last acknowledged number no longer apply and are dropped, while `lines` keeps what was
    // already read.
    if (token != export_token_) {
      export_token_ = token;
      partial_.clear();
      ack_ = 0;
    }
    for (;;) {
      // Asks for what follows the last whole record, starting at the bytes already held of the
      // next one. If 40 bytes of a 100-byte record have arrived, the call passes 40 as the offset.
      // An empty batch means the export has caught up.
      const auto batch = service.events(session, token, ack_, partial_.size(), 65536);
      if (batch.pieces.empty()) return;
      for (const auto& piece : batch.pieces) {
        partial_ += piece.text;
        // `total` is the length of the whole record, so the record counts as read, and ack_ moves
        // on, only once all its pieces are joined.
        if (partial_.size() == piece.total) {
          lines.push_back(partial_);
          ack_ = piece.seq;
          partial_.clear();
        }
      }
    }
  }

  // The printer answers online, and its telemetry reaches the trace first.
  void serve_online(std::uint32_t printer_id, std::string payload = "{\"state\":\"ready\"}") {
    // The hook outlives this call, so it copies the id and the payload. `now` is read through
    // `this` at each poll, so the snapshot's time follows the clock.
    backend.on_poll = [this, printer_id, payload] {
      backend.snapshot.printer_id = printer_id;
      backend.snapshot.connection = ConnectionState::online;
      backend.snapshot.updated_at_ms = now;
      emit_telemetry(payload, "ok");
    };
  }

  void emit_telemetry(const std::string& payload, const char* outcome) {
    // The token is read at the moment of the poll, which ties the event to the trace that is
    // current then. The clock is in milliseconds and the event in microseconds: 50 becomes 50000.
    TraceEvent e = trace_test::event(sink.context().token, now * 1000, "{}", payload);
    e.outcome = outcome;
    sink.emit(e);
  }

  // Counts lines that contain the text, not occurrences; a line holding it twice counts once.
  std::size_t count_lines(const std::string& needle) const {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
      return l.find(needle) != std::string::npos;
    }));
  }

 private:
  std::uint64_t export_token_ = 0;
  std::uint64_t ack_ = 0;
  std::string partial_;
};

TEST_F(DiagnosticServiceTest, StartRefusesRequestsOutOfRange) {
  struct Case {
    const char* what;
    std::string target;
    std::uint16_t port;
    std::uint32_t seconds;
  };
  // Each row breaks one limit. The allowed duration is 30 to 600 seconds, the target holds at most
  // 15 bytes, and a port needs a target.
  const Case refused[] = {
      {"too short", "", 0, 29},
      {"too long", "", 0, 601},
      {"16-byte target", "192.168.100.1000", 0, 30},
      {"port without target", "", 80, 30},
  };
  for (const Case& c : refused) {
    DiagnosticRequest r;
    r.target = c.target;
    r.port = c.port;
    r.seconds = c.seconds;
    EXPECT_EQ(service.start(r), 0u) << c.what;
  }
  DiagnosticRequest ok;
  ok.target = "192.168.100.100";
  ok.port = 7125;
  ok.seconds = 600;
  // The refused requests used up no session numbers, so the first accepted one is 1. This request
  // sits on both upper limits: a 15-byte target and 600 seconds.
  EXPECT_EQ(service.start(ok), 1u);
  const DiagnosticSnapshot s = snap();
  EXPECT_EQ(s.session, 1u);
  // Phase and active flag are already set before any tick, so a caller can see the session as soon
  // as start() returns.
  EXPECT_EQ(s.phase, DiagnosticPhase::discovering);
  EXPECT_TRUE(s.active);
}

TEST_F(DiagnosticServiceTest, SecondStartRefusedUntilTheSessionIsOver) {
  // Keeps discovery pending so that the session is still busy after its first turn.
  backend.ready = false;
  start();
  EXPECT_EQ(service.start(request()), 0u);  // start still queued
  turn();
  EXPECT_EQ(service.start(request()), 0u);  // discovering
  EXPECT_FALSE(snap().target_given);

  backend.ready = true;  // no printer found
  now = 50;
  turn();
  EXPECT_EQ(snap().phase, DiagnosticPhase::complete);
  EXPECT_FALSE(snap().active);
  EXPECT_FALSE(service.heartbeat(session));  // nothing left to keep alive
  EXPECT_EQ(service.start(request()), 2u);
}

TEST_F(DiagnosticServiceTest, DiscoveryThatCannotStartFailsTheSession) {
  backend.discover_ok = false;
  start();
  turn();
  const DiagnosticSnapshot s = snap();
  // The failure shows in this flag; the phase still ends as complete, just as for a search that
  // found nothing.
  EXPECT_TRUE(s.discovery_failed);
  EXPECT_EQ(s.phase, DiagnosticPhase::complete);
  EXPECT_FALSE(s.active);
}

// Printer 1 waits for credentials; printer 2 is being connected.
TEST_F(DiagnosticServiceTest, CredentialsAreCheckedAndRefusalsTakeNoQueueSlot) {
  // Both states are reached in the same turn: a printer waiting for its credentials does not hold
  // up the connection to the next one.
  backend.found.candidates = {candidate(1, true), candidate(2)};
  start();
  turn();
  ASSERT_EQ(state(1), DiagnosticPrinterState::auth_required);
  ASSERT_EQ(state(2), DiagnosticPrinterState::connecting);

  // Starts from an answer that would be accepted and changes one thing, so a refusal can be put
  // down to that change.
  auto with = [](auto change) {
    PrinterProfile p;
    p.api_key = "key";
    change(p);
    return p;
  };
  struct Case {
    const char* what;
    std::uint32_t session;
    std::uint32_t printer;
    PrinterProfile profile;
  };
  // The NUL row passes an explicit length of 5, because building the string from the bare literal
  // would stop at the NUL and give a valid "ab". Session 1 is the number of the first session.
  const Case refused[] = {
      {"513-byte password", 1, 1, with([](PrinterProfile& p) { p.http_password.assign(513, 'x'); })},
      {"NUL in api key", 1, 1, with([](PrinterProfile& p) { p.api_key = std::string("ab\0cd", 5); })},
      {"auth mode 2", 1, 1, with([](PrinterProfile& p) { p.http_auth_mode = 2; })},
      {"513-byte serial", 1, 1, with([](PrinterProfile& p) { p.serial.assign(513, '1'); })},
      {"printer not waiting", 1, 2, with([](PrinterProfile&) {})},
      {"unknown printer", 1, 9, with([](PrinterProfile&) {})},
      {"other session", 2, 1, with([](PrinterProfile&) {})},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(service.credentials(c.session, c.printer, c.profile)) << c.what;
  }
  // 512 bytes is the longest password accepted, one less than the refused row above. This command
  // takes the first of 16 queue slots.
  EXPECT_TRUE(service.credentials(
      1, 1, with([](PrinterProfile& p) { p.http_password.assign(512, 'x'); })));
  // Fifteen more fill the queue, and repeats for the same printer take a slot each. Had a refused
  // answer above taken a slot, one of these calls would fail.
  for (int i = 1; i < 16; ++i) EXPECT_TRUE(service.skip(session, 2)) << i;
  // Cancelling gets no reserved slot; with the queue full it is refused like other commands and
  // has to be sent again after a tick.
  EXPECT_FALSE(service.cancel(session));  // the 17th
  EXPECT_FALSE(service.skip(session, 9));

  now = 50;
  turn();  // the queue is free again
  EXPECT_TRUE(service.cancel(session));
}

TEST_F(DiagnosticServiceTest, DiscoveryListsAreCappedAndDropsCounted) {
  struct Case {
    std::size_t services;
    std::uint64_t services_dropped_by_backend;
    std::uint32_t candidates;
    std::size_t services_kept;
    std::uint64_t services_dropped;
    std::uint64_t printers_dropped;
    bool incomplete;
  };
  // The caps are 1024 services and 128 printers. In the second row 1500 - 1024 = 476 are dropped
  // here and the backend's own 3 are added, giving 479. The last row sits exactly on both caps and
  // is not marked incomplete.
  const Case cases[] = {
      {1500, 0, 1, 1024, 476, 0, true},
      {1500, 3, 1, 1024, 479, 0, true},
      {10, 0, 129, 10, 0, 1, true},
      {1024, 0, 128, 1024, 0, 0, false},
  };
  // Fresh objects for each row, since collecting a discovery moves `found` out of the backend and
  // a running session would refuse the next start.
  for (const Case& c : cases) {
    ScriptedBackend b;
    TraceSink s;
    DiagnosticService svc{b, s};
    b.found.open_services.assign(c.services, DiagnosticOpenService{"192.168.1.9", 80});
    b.found.services_dropped = c.services_dropped_by_backend;
    for (std::uint32_t id = 1; id <= c.candidates; ++id) b.found.candidates.push_back(candidate(id));
    const std::uint32_t id = svc.start(request());
    svc.heartbeat(id);
    svc.tick(0);
    const DiagnosticSnapshot snap = svc.snapshot();
    SCOPED_TRACE(testing::Message() << c.services << " services, " << c.candidates << " printers");
    EXPECT_EQ(snap.open_services.size(), c.services_kept);
    EXPECT_EQ(snap.services_dropped, c.services_dropped);
    EXPECT_EQ(snap.printers_dropped, c.printers_dropped);
    EXPECT_EQ(snap.identities.size(), std::min<std::size_t>(c.candidates, 128));
    EXPECT_EQ(snap.discovery_incomplete, c.incomplete);
  }
}

TEST_F(DiagnosticServiceTest, ConnectionThatCannotOpenFailsAtOnce) {
  struct Case {
    const char* what;
    bool supported;
    bool connect_ok;
    int connects;
  };
  // An unsupported printer fails before the backend is asked, hence 0 connects. A refused
  // connection counts 1, which also shows that the following ticks do not retry it.
  const Case cases[] = {
      {"unsupported printer", false, true, 0},
      {"backend refuses", true, false, 1},
  };
  for (const Case& c : cases) {
    ScriptedBackend b;
    TraceSink s;
    DiagnosticService svc{b, s};
    DiagnosticCandidate printer = candidate(1);
    printer.supported = c.supported;
    b.found.candidates = {printer};
    b.connect_ok = c.connect_ok;
    const std::uint32_t id = svc.start(request());
    // No heartbeat is sent; these ticks cover 100 ms, far below the 15 seconds after which a
    // silent session is cancelled.
    for (std::uint64_t t = 0; t <= 100; t += 50) svc.tick(t);
    const DiagnosticSnapshot snap = svc.snapshot();
    EXPECT_EQ(b.connects, c.connects) << c.what;
    ASSERT_EQ(snap.results.size(), 1u);
    EXPECT_EQ(snap.results[0].state, DiagnosticPrinterState::failed) << c.what;
    EXPECT_FALSE(snap.active) << c.what;
    EXPECT_EQ(id, snap.session);
  }
}

// Printer 1 comes online at 0 and drops offline at 1000.
class AdapterRecoveryTest : public DiagnosticServiceTest {
 protected:
  void SetUp() override {
    backend.found.candidates = {candidate(1)};
    serve_online(1);
    start();
    // Leaves the clock at 1000, so the offline hook installed below takes effect in the tick at
    // 1000, where the recovery window starts.
    run_until(950);
    ASSERT_EQ(state(1), DiagnosticPrinterState::observing);
    // Changes the connection and the time alone; printer_id keeps the value from the last online
    // poll, and no telemetry is emitted while offline.
    backend.on_poll = [this] {
      backend.snapshot.connection = ConnectionState::offline;
      backend.snapshot.updated_at_ms = now;
    };
  }
};

TEST_F(AdapterRecoveryTest, PrinterBackOnlineWithinTheWindowKeepsItsSession) {
  // Offline polls run from 1000 to 3950 and the printer answers again at 4000, 3000 ms into the
  // 8000 ms window.
  run_until(3950);
  EXPECT_EQ(state(1), DiagnosticPrinterState::observing);
  serve_online(1);
  run_until(40000);
  EXPECT_EQ(state(1), DiagnosticPrinterState::complete);
  // Still one connect: the session resumed on the connection it had. The 60 offline polls also led
  // to a single recovery record, not one each.
  EXPECT_EQ(backend.connects, 1);
  EXPECT_EQ(count_lines("\"correlation_id\":\"adapter-recovery\""), 1u);
}

TEST_F(AdapterRecoveryTest, PrinterStayingOfflineFailsWhenTheWindowCloses) {
  // At 8950 the printer has been offline for 7950 ms, so the window is still open.
  run_until(8950);
  EXPECT_EQ(state(1), DiagnosticPrinterState::observing);
  run_until(9000);  // 8000 ms after the first offline snapshot
  EXPECT_EQ(state(1), DiagnosticPrinterState::draining);
  run_until(9200);
  EXPECT_EQ(state(1), DiagnosticPrinterState::failed);
  EXPECT_FALSE(snap().active);
  ASSERT_EQ(count_lines("\"correlation_id\":\"adapter-recovery\""), 1u);
  for (const std::string& line : lines) {
    if (line.find("adapter-recovery") == std::string::npos) continue;
    // The record carries the time of the first offline snapshot, 1000 ms or 1000000 us, although
    // its failed state is known only when the window closes at 9000.
    EXPECT_NE(line.find("\"time_us\":1000000"), std::string::npos) << line;
    EXPECT_NE(line.find("\"outcome\":\"retry\""), std::string::npos) << line;
    // Matches the metadata as exact text, so renaming or reordering its keys breaks this check
    // even if the JSON means the same.
    EXPECT_NE(line.find(R"("metadata":{"event":"adapter_recovery","state":"failed","window_ms":8000,"protocol":"moonraker"})"),
              std::string::npos)
        << line;
  }
}

// Polls that block to their 4.5 s deadline: each offline snapshot arrives
// 4.5 s after the tick that asked for it began, and the next tick begins
// right after. The window must count from the arrival.
class BlockedPollRecoveryTest : public AdapterRecoveryTest {
 protected:
  static constexpr std::uint64_t blocked_ms = 4500;

  void blocked_offline_poll() {
    backend.on_poll = [this] {
      backend.snapshot.connection = ConnectionState::offline;
      backend.snapshot.updated_at_ms = now + blocked_ms;
    };
    // The tick gets the time at which the poll began; the later arrival is visible to the service
    // only through updated_at_ms.
    turn();
    now += blocked_ms + 50;
  }
};

TEST_F(BlockedPollRecoveryTest, PrinterAnsweringAgainWithinEightSecondsOfTheSnapshotResumes) {
  blocked_offline_poll();  // tick at 1000, first offline snapshot at 5500
  blocked_offline_poll();  // tick at 5550, snapshot at 10050
  ASSERT_EQ(now, 10100u);
  serve_online(1);  // answers 4.6 s after the first offline snapshot
  // This tick, at 10100, tells the two ways of counting apart. Counted from the tick at 1000 the
  // window would have closed at 9000; counted from the arrival at 5500 it runs to 13500.
  turn();
  EXPECT_EQ(state(1), DiagnosticPrinterState::observing);
  run_until(40000);
  EXPECT_EQ(state(1), DiagnosticPrinterState::complete);
  EXPECT_EQ(backend.connects, 1);
  EXPECT_EQ(count_lines("\"correlation_id\":\"adapter-recovery\""), 1u);
}

TEST_F(BlockedPollRecoveryTest, PrinterStayingOfflineFailsEightSecondsAfterTheSnapshot) {
  blocked_offline_poll();  // first offline snapshot at 5500: the window ends at 13500
  blocked_offline_poll();  // tick at 5550
  blocked_offline_poll();  // tick at 10100
  // The third tick ran with its clock at 10100, before the window's end at 13500, though the
  // snapshot it fetched is stamped 14600. The later offline snapshots do not restart the window,
  // or the next turn would not end it.
  EXPECT_EQ(state(1), DiagnosticPrinterState::observing);
  ASSERT_EQ(now, 14650u);
  turn();
  EXPECT_EQ(state(1), DiagnosticPrinterState::draining);
  // turn() did not advance the clock, so this begins by ticking 14650 once more and then gives the
  // drain time to finish.
  run_until(15000);
  EXPECT_EQ(state(1), DiagnosticPrinterState::failed);
  EXPECT_EQ(count_lines("\"correlation_id\":\"adapter-recovery\""), 1u);
}

TEST_F(DiagnosticServiceTest, NoHeartbeatCancelsTheSessionAfter15Seconds) {
  backend.ready = false;  // discovery runs past the cancel
  backend.found.candidates = {candidate(1)};
  start();
  // With `beat` false no heartbeat is sent at all, so the 15 seconds run from the start of the
  // session.
  run_until(14950, false);
  EXPECT_EQ(snap().phase, DiagnosticPhase::discovering);
  EXPECT_FALSE(snap().heartbeat_lost);

  run_until(15000, false);
  EXPECT_EQ(snap().phase, DiagnosticPhase::cancelled);
  EXPECT_TRUE(snap().heartbeat_lost);
  EXPECT_TRUE(snap().active);  // the backend still holds the discovery

  // Once discovery finishes, its result is collected and thrown away.
  backend.ready = true;
  run_until(15100, false);
  EXPECT_FALSE(snap().active);
  EXPECT_TRUE(snap().results.empty());
  EXPECT_EQ(backend.connects, 0);
}

TEST_F(DiagnosticServiceTest, HeartbeatsKeepTheSessionAlive) {
  backend.ready = false;
  start();
  EXPECT_FALSE(service.heartbeat(0));
  EXPECT_FALSE(service.heartbeat(session + 1));
  // Runs well past the 15-second limit with a beat every turn. The two refused calls above show
  // that a beat counts only for the current session's number.
  run_until(20000);
  EXPECT_EQ(snap().phase, DiagnosticPhase::discovering);
  EXPECT_FALSE(snap().heartbeat_lost);
}

TEST_F(DiagnosticServiceTest, EventsOnlyForThePublishedSessionAndToken) {
  backend.found.candidates = {candidate(1)};
  serve_online(1);
  start();
  service.heartbeat(session);
  // Ticks by hand instead of calling turn(), whose export would read and acknowledge the record
  // this test wants to find still queued.
  service.tick(0);
  service.tick(50);  // one telemetry record queued
  const std::uint64_t token = snap().trace_token;
  ASSERT_NE(token, 0u);

  // Wrong token, wrong session, zero token and zero session in turn. Each answer is an empty batch
  // with token 0, which a reader can tell from a valid batch that has no pieces. The typed zeros
  // give all pairs one type, as the braced list requires.
  for (const auto& [s, t] : {std::pair{session, token + 1}, std::pair{session + 1, token},
                             std::pair{session, std::uint64_t{0}}, std::pair{0u, token}}) {
    const auto batch = service.events(s, t, 0, 0, 65536);
    EXPECT_EQ(batch.token, 0u);
    EXPECT_EQ(batch.dropped, 0u);
    EXPECT_TRUE(batch.pieces.empty());
  }
  const auto batch = service.events(session, token, 0, 0, 65536);
  EXPECT_EQ(batch.token, token);
  EXPECT_EQ(batch.pieces.size(), 1u);
}

// Each kind of credential answer: every secret in it is known to the trace
// before the printer is reached, so a printer that echoes them leaks none.
struct CredentialAnswer {
  // Becomes the last part of the test's name, so it may hold only characters that are valid there.
  const char* name;
  std::string api_key;
  std::string access_code;
  std::string http_username;
  std::string http_password;
  std::uint8_t http_auth_mode = 0;
};

// Failures name the case, not the bytes of its secrets.
void PrintTo(const CredentialAnswer& answer, std::ostream* out) { *out << answer.name; }

class DiagnosticServiceCredentialTest : public DiagnosticServiceTest,
                                        public ::testing::WithParamInterface<CredentialAnswer> {};

TEST_P(DiagnosticServiceCredentialTest, FullSessionWithCredentialsKeepsSecretsOutOfTheTrace) {
  // Marked as needing no credentials, so the service connects first and learns from the printer's
  // reply that they are required.
  DiagnosticCandidate printer = candidate(1, false, PrinterProtocol::prusalink);
  printer.profile.endpoint = "http://192.168.1.50";
  printer.profile.serial = "SN-4711-XYZ";
  printer.profile.manufacturer = "Prusa";
  backend.found.candidates = {printer};
  backend.found.percent = 100;
  // First connection: the printer rejects the request without credentials.
  backend.on_poll = [this] {
    // The connection stays at connecting; it is the auth_required outcome of the traced reply that
    // moves the printer to waiting for credentials.
    backend.snapshot.connection = ConnectionState::connecting;
    emit_telemetry("null", "auth_required");
  };
  start();
  run_until(300);
  ASSERT_EQ(state(1), DiagnosticPrinterState::auth_required);
  EXPECT_EQ(snap().phase, DiagnosticPhase::awaiting_credentials);
  EXPECT_EQ(snap().percent, 100u);
  // The rejected connection is closed while the service waits, so the answer leads to a new
  // connect.
  EXPECT_FALSE(backend.running());

  const CredentialAnswer& given = GetParam();
  PrinterProfile answer;
  answer.api_key = given.api_key;
  answer.access_code = given.access_code;
  answer.http_username = given.http_username;
  answer.http_password = given.http_password;
  answer.http_auth_mode = given.http_auth_mode;
  std::vector<std::string> secrets;
  for (const std::string* secret : {&given.api_key, &given.access_code, &given.http_username, &given.http_password}) {
    // Unused fields are left out because searching for an empty string succeeds in every line,
    // which would fail the leak check below.
    if (!secret->empty()) secrets.push_back(*secret);
  }
  ASSERT_FALSE(secrets.empty());
  ASSERT_TRUE(service.credentials(session, 1, answer));
  // The printer echoes every secret it was given.
  std::string echoed = "key";
  // The text expected in the trace, with one mark for each secret. An answer with a user name and
  // a password gives "key [redacted] [redacted]".
  std::string redacted = "key";
  for (const std::string& secret : secrets) {
    echoed += " " + secret;
    redacted += " [redacted]";
  }
  // The serial and the host are echoed too. They come from discovery, not from the answer, and are
  // expected in the trace as fixed aliases instead of the redaction mark.
  serve_online(1, "{\"message\":\"" + echoed + " for SN-4711-XYZ at 192.168.1.50\"}");
  run_until(31000);

  const DiagnosticSnapshot s = snap();
  // One connection without credentials and one with them; the result's attempts count agrees.
  EXPECT_EQ(backend.connects, 2);
  EXPECT_EQ(backend.connected.api_key, given.api_key);
  EXPECT_EQ(backend.connected.access_code, given.access_code);
  EXPECT_EQ(backend.connected.http_username, given.http_username);
  EXPECT_EQ(backend.connected.http_password, given.http_password);
  EXPECT_EQ(backend.connected.http_auth_mode, given.http_auth_mode);
  // The answer left the serial empty, so this shows that the credentials are merged into the
  // discovered profile and do not replace it.
  EXPECT_EQ(backend.connected.serial, "SN-4711-XYZ");
  ASSERT_EQ(s.results.size(), 1u);
  EXPECT_EQ(s.results[0].state, DiagnosticPrinterState::complete);
  EXPECT_EQ(s.results[0].attempts, 2u);
  EXPECT_EQ(s.results[0].coverage.entry(DiagnosticFeature::telemetry).status,
            CoverageStatus::observed);
  // Discovery named the printer, but only a trace record proves identity.
  EXPECT_EQ(s.results[0].coverage.entry(DiagnosticFeature::identity).status,
            CoverageStatus::partial);
  EXPECT_EQ(s.phase, DiagnosticPhase::complete);
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.trace_dropped, 0u);
  ASSERT_EQ(s.identities.size(), 1u);
  // The snapshot keeps the real serial; the replacement applies to the trace.
  EXPECT_EQ(s.identities[0].serial, "SN-4711-XYZ");

  // Makes sure the checks below look at a long run of records; with few or no lines the leak check
  // would prove little.
  ASSERT_GT(lines.size(), 100u);
  EXPECT_EQ(count_lines(redacted + " for printer-serial at printer-host.invalid"),
            lines.size() - 1);  // every record but the first connection's
  for (const std::string& line : lines) {
    for (const std::string& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_EQ(line.find("SN-4711"), std::string::npos) << line;
    EXPECT_EQ(line.find("192.168.1.50"), std::string::npos) << line;
  }
  EXPECT_NE(lines.back().find("\"session_id\":\"s4294967298\""), std::string::npos);
  EXPECT_NE(lines.back().find("\"printer_id\":\"p1\""), std::string::npos);
}

// One row per way of signing in. The digest row sets two secrets, so it also checks that several
// are replaced in one message.
INSTANTIATE_TEST_SUITE_P(
    EachAnswer, DiagnosticServiceCredentialTest,
    ::testing::Values(CredentialAnswer{"ApiKey", "Sekr1t-Api-Key-77", "", "", "", 0},
                      CredentialAnswer{"Digest", "", "", "maker-Ulla-5", "Digest-Pass-93", 1},
                      CredentialAnswer{"AccessCode", "", "AC-5521-lan", "", "", 0}),
    [](const ::testing::TestParamInfo<CredentialAnswer>& answer) { return std::string(answer.param.name); });

TEST_F(DiagnosticServiceTest, SdcpIdentitiesGetHexAliases) {
  DiagnosticCandidate printer = candidate(1, false, PrinterProtocol::elegoo_sdcp);
  printer.profile.serial = "a1b2c3d4e5f60718";
  printer.profile.network_identity = "f0e1d2c3b4a59687";
  backend.found.candidates = {printer};
  // The payload repeats both identities, so the first exported record must show an alias for each.
  serve_online(1, "{\"MainboardID\":\"a1b2c3d4e5f60718\",\"Id\":\"f0e1d2c3b4a59687\"}");
  start();
  run_until(100);
  ASSERT_FALSE(lines.empty());
  // The aliases are numbered hex strings, ending in 1 and 2, rather than the word alias used for
  // the serial in the credential test.
  EXPECT_NE(lines[0].find("00000000000000000000000000000001"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("00000000000000000000000000000002"), std::string::npos) << lines[0];
  EXPECT_EQ(sink.context().protocol, "elegoo");
}

TEST_F(DiagnosticServiceTest, SignedAnycubicPrinterRecordsHowItWasRecognised) {
  DiagnosticCandidate printer = candidate(1, false, PrinterProtocol::anycubic_kobra_signed);
  printer.evidence = "{\"source\":\"ssdp\",\"model\":\"Kobra 3\"}";
  backend.found.candidates = {printer};
  start();
  // No poll hook is set, so no telemetry is emitted and the one line found afterwards is the
  // service's own identity record. Discovery, that record and the connect all happen within this
  // single turn.
  turn();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"correlation_id\":\"discovery-identity\""), std::string::npos);
  EXPECT_NE(lines[0].find("\"feature\":\"identity\",\"outcome\":\"ok\""), std::string::npos)
      << lines[0];
  EXPECT_EQ(backend.connects, 1);
}

}  // namespace
