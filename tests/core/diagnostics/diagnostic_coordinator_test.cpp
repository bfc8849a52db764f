/*
 * Drives a DiagnosticCoordinator through scripted sessions and checks its answer, requested
 * action, phase and printer state as it goes. A Step pairs one call with the values expected after
 * it, and Script plays a list of steps against the coordinator it owns. State carries over from
 * step to step, so the order within a list is part of the test. Time comes only from the numbers
 * in the steps, so deadlines can be hit to the millisecond without waiting. A few checks that need
 * a loop or a direct look at the results use the coordinator without a step.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/diagnostics/diagnostic_coordinator.h"

using namespace tessaline::core;
using State = DiagnosticPrinterState;
using Phase = DiagnosticPhase;
using Kind = DiagnosticActionKind;

namespace {

// Each value selects one branch of the switch in Script::check. A new value needs a branch there
// too, otherwise the step would make no call and only compare defaults.
enum class Call { start, add, discovery_complete, credentials, skip, cancel, sample, failure, tick };

// How a scripted sample differs from a good online one.
enum class Fault { none, offline, other_printer_in_snapshot, evidence_token };

// One scripted call and what must hold after it. Times are engine ms.
struct Step {
  // The steps use designated initializers, which must follow the order of declaration here. Moving
  // a field breaks the lists that name it, and a new field needs a default so that existing steps
  // keep their meaning.
  Call call;
  std::uint64_t now = 0;       // start, sample, tick
  // The three tick inputs default to true, the case in which nothing holds the coordinator back. A
  // step turns one off to show that a connect, a stop or the end of a drain then waits.
  bool idle = true;            // tick inputs
  bool drained = true;
  bool fresh = true;
  // For calls that take no printer, such as cancel and tick, this only picks the result to
  // inspect. A cancel step with printer 2 cancels the whole session and then looks at printer 2.
  std::uint32_t printer = 0;   // the call's printer; also the printer whose state is checked
  std::uint32_t conn = 0;      // token = session << 32 | conn (sample, failure)
  bool flag = false;           // add: needs credentials; failure: auth required
  std::uint32_t seconds = 30;  // start
  // Being optional lets a step pass session 0 on purpose, which a plain number with 0 as its
  // default could not tell apart from no override.
  std::optional<std::uint32_t> session = std::nullopt;  // empty: the script's session
  Fault fault = Fault::none;
  // Expected:
  bool ok = true;  // for the calls that answer
  // Compared after every step, so a tick that leaves this out asserts that the coordinator asks
  // for nothing at that moment.
  Kind act = Kind::none;
  std::uint32_t act_conn = 0;  // expected token's connection counter (act printer = printer)
  // Left empty, the phase is not compared. The same holds for the two expectations below.
  std::optional<Phase> phase = std::nullopt;
  std::optional<State> state = std::nullopt;
  // Zero is a real expectation here: just before the first drain limit the count must still be 0.
  std::optional<std::uint64_t> slow_exports = std::nullopt;
};

// Holds the coordinator by value, so copying a Script forks the session at its present point.
// RefusedCallsChangeNothing depends on that.
class Script {
 public:
  explicit Script(std::uint32_t session) : session_(session) {}

  // May be called several times on one Script; later lists carry on from the state the earlier
  // ones left, while the step numbers in failure messages start again at 1.
  void run(const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      // The trace lasts for one pass of the loop and adds the step number, counted from 1, to
      // failures raised inside check.
      SCOPED_TRACE("step " + std::to_string(i + 1));
      check(steps[i]);
    }
  }

  // Public so that a test can look at results, attempts or coverage once its steps have run.
  DiagnosticCoordinator c;

 private:
  std::uint64_t token(std::uint32_t session, std::uint32_t conn) const {
    // The session must be widened to 64 bits before the shift, since shifting a 32-bit value by 32
    // is undefined. Session 5 with connection 1 gives 5 * 4294967296 + 1 = 21474836481.
    return std::uint64_t{session} << 32 | conn;
  }

  // Makes the step's call, then compares the outcome. It has to return void because ASSERT_NE
  // leaves the function with a plain return; that ends this step's checks only, and run goes on
  // with the next step.
  void check(const Step& s) {
    // An override changes both the session argument and the session half of the token, so a step
    // with a foreign session is consistent in itself and differs only from the running session.
    const std::uint32_t session = s.session.value_or(session_);
    const std::uint64_t tok = token(session, s.conn);
    // discovery_complete and tick give no yes or no, so this stays true for them and their steps
    // must leave the expected answer at its default.
    bool ok = true;
    // Only tick assigns this. For the other calls the default-constructed action is compared, so
    // its kind has to be none.
    DiagnosticAction action;
    switch (s.call) {
      case Call::start: ok = c.start(session, s.seconds, s.now); break;
      case Call::add: ok = c.add(session, s.printer, s.flag); break;
      case Call::discovery_complete: c.discovery_complete(session); break;
      case Call::credentials: ok = c.credentials(session, s.printer); break;
      case Call::skip: ok = c.skip(session, s.printer); break;
      case Call::cancel: ok = c.cancel(session); break;
      case Call::failure: ok = c.failure(session, tok, s.printer, s.flag); break;
      case Call::sample: {
        PrinterSnapshot snap;
        // Only the id inside the snapshot is shifted; the printer argument stays right, so a
        // refusal must come from comparing the two.
        snap.printer_id = s.fault == Fault::other_printer_in_snapshot ? s.printer + 1 : s.printer;
        snap.connection = s.fault == Fault::offline ? ConnectionState::offline : ConnectionState::online;
        snap.job.nozzle_current_known = true;
        // With the evidence fault, the evidence names the next connection while the call's own
        // token is still correct. For connection 1 the evidence says 2.
        const DiagnosticEvidence ev{s.fault == Fault::evidence_token ? tok + 1 : tok, 1, true, true};
        ok = c.sample(session, tok, s.printer, snap, ev, s.now);
        break;
      }
      case Call::tick: action = c.tick(s.now, s.idle, s.drained, s.fresh); break;
    }
    EXPECT_EQ(ok, s.ok);
    EXPECT_EQ(action.kind, s.act);
    // Printer and token are compared only when something is requested; with none they carry no
    // expectation.
    if (s.act != Kind::none) {
      EXPECT_EQ(action.printer_id, s.printer);
      EXPECT_EQ(action.token, token(session, s.act_conn));
    }
    if (s.phase) {
      EXPECT_EQ(c.phase(), *s.phase);
    }
    if (s.state || s.slow_exports) {
      const DiagnosticPrinterResult* r = c.find(s.printer);
      // A fatal check, because the lines below dereference the pointer.
      ASSERT_NE(r, nullptr);
      if (s.state) {
        // The name is added to the failure message so that it shows a readable state and not just
        // a number.
        EXPECT_EQ(r->state, *s.state) << diagnostic_printer_state_name(r->state);
      }
      if (s.slow_exports) {
        EXPECT_EQ(r->slow_exports, *s.slow_exports);
      }
    }
  }

  std::uint32_t session_;
};

}  // namespace

TEST(DiagnosticCoordinator, ResultsArePlainRecords) {
  // Checked at compile time: a member such as std::string in the result would stop this test from
  // building.
  static_assert(std::is_trivially_copyable_v<DiagnosticPrinterResult>);
  EXPECT_EQ(diagnostic_printer_state_name(State::auth_required), "auth_required");
  EXPECT_EQ(diagnostic_printer_state_name(State::skipped), "skipped");
  // 8 lies outside the named states, and the lookup must answer with a fixed text for it. A new
  // state given the value 8 and a name would make this line fail.
  EXPECT_EQ(diagnostic_printer_state_name(static_cast<State>(8)), "unknown");
}

// Three printers: one observed to completion, one that never answers, one that
// keeps failing authentication until it is skipped.
TEST(DiagnosticCoordinator, WorksPrintersOneAtATimeInTheOrderAdded) {
  Script s(5);
  // Start rules: session 0 and lengths of 29 and 601 seconds are refused, and those refusals do
  // not use up session 5, which then starts. Once 5 has been cancelled, 5 itself is refused and 6
  // is accepted.
  s.run({
      {.call = Call::start, .now = 1000, .session = 0, .ok = false, .phase = Phase::idle},
      {.call = Call::start, .now = 1000, .seconds = 29, .ok = false},
      {.call = Call::start, .now = 1000, .seconds = 601, .ok = false},
      {.call = Call::start, .now = 1000, .phase = Phase::discovering},
      {.call = Call::start, .now = 1000, .session = 6, .ok = false},  // already running
      {.call = Call::cancel},
      {.call = Call::tick, .now = 1000, .phase = Phase::cancelled},
      {.call = Call::start, .now = 1000, .ok = false},  // not above the previous session
      {.call = Call::start, .now = 1000, .session = 6, .phase = Phase::discovering},
  });

  Script t(5);
  // Printer 1 connects at 1300, but its 30 s count from the first accepted sample at 5000, so the
  // stop falls at 35000; the sample at 9000 does not extend it. Printer 3 connects at 35200
  // without ever delivering a sample and is stopped 45 s later, at 80200. Connection counters run
  // across printers, so printer 2's three rounds use 3, 4 and 5. The tick that ends a drain
  // requests nothing; the next connect comes from a later tick.
  t.run({
      {.call = Call::start, .now = 1000, .seconds = 30},
      {.call = Call::tick, .now = 1000, .phase = Phase::discovering},
      {.call = Call::add, .printer = 1, .state = State::queued},
      {.call = Call::add, .printer = 2, .flag = true, .state = State::auth_required},
      {.call = Call::add, .printer = 3},
      {.call = Call::add, .printer = 3, .ok = false},
      {.call = Call::add, .printer = 0, .ok = false},
      {.call = Call::add, .printer = 4, .session = 6, .ok = false},
      {.call = Call::tick, .now = 1100, .phase = Phase::discovering},  // discovery still runs
      {.call = Call::discovery_complete, .phase = Phase::testing},
      {.call = Call::add, .printer = 4, .ok = false},
      {.call = Call::tick, .now = 1200, .idle = false},     // backend still busy
      {.call = Call::tick, .now = 1250, .drained = false},  // trace still holds bytes
      {.call = Call::tick, .now = 1300, .printer = 1, .act = Kind::connect, .act_conn = 1,
       .phase = Phase::testing, .state = State::connecting},
      {.call = Call::sample, .now = 1299, .printer = 1, .conn = 1, .ok = false},  // clock went back
      {.call = Call::sample, .now = 5000, .printer = 1, .conn = 2, .ok = false},  // stale token
      {.call = Call::sample, .now = 5000, .printer = 3, .conn = 1, .ok = false},  // not current
      {.call = Call::sample, .now = 5000, .printer = 1, .conn = 1, .fault = Fault::offline, .ok = false},
      {.call = Call::sample, .now = 5000, .printer = 1, .conn = 1,
       .fault = Fault::other_printer_in_snapshot, .ok = false},
      {.call = Call::sample, .now = 5000, .printer = 1, .conn = 1, .fault = Fault::evidence_token,
       .ok = false, .state = State::connecting},
      // The observation window opens with the first accepted sample.
      {.call = Call::sample, .now = 5000, .printer = 1, .conn = 1, .state = State::observing},
      {.call = Call::sample, .now = 9000, .printer = 1, .conn = 1, .state = State::observing},
      {.call = Call::tick, .now = 34999, .printer = 1, .state = State::observing},
      {.call = Call::tick, .now = 35000, .printer = 1, .act = Kind::stop, .act_conn = 1,
       .state = State::draining},
      {.call = Call::sample, .now = 35000, .printer = 1, .conn = 1, .ok = false},  // draining
      {.call = Call::failure, .printer = 1, .conn = 1, .ok = false},               // already draining
      {.call = Call::tick, .now = 35050, .idle = false, .printer = 1, .state = State::draining},
      {.call = Call::tick, .now = 35100, .drained = false, .printer = 1, .state = State::draining},
      {.call = Call::tick, .now = 35150, .printer = 1, .phase = Phase::testing, .state = State::complete},
      // Printer 2 waits for credentials; printer 3 is next.
      {.call = Call::tick, .now = 35200, .printer = 3, .act = Kind::connect, .act_conn = 2,
       .state = State::connecting},
      {.call = Call::tick, .now = 80199, .printer = 3, .state = State::connecting},
      {.call = Call::tick, .now = 80200, .printer = 3, .act = Kind::stop, .act_conn = 2,
       .state = State::draining},
      {.call = Call::tick, .now = 80250, .printer = 3, .phase = Phase::awaiting_credentials,
       .state = State::failed},
      {.call = Call::skip, .printer = 3, .ok = false},  // already final
      {.call = Call::tick, .now = 80300, .phase = Phase::awaiting_credentials},
      // Three credential rounds, each ending in an authentication failure.
      {.call = Call::credentials, .printer = 2, .phase = Phase::testing, .state = State::queued},
      {.call = Call::credentials, .printer = 2, .ok = false},  // not auth_required now
      {.call = Call::tick, .now = 80400, .printer = 2, .act = Kind::connect, .act_conn = 3},
      {.call = Call::failure, .printer = 2, .conn = 3, .flag = true, .state = State::draining},
      {.call = Call::tick, .now = 80450, .printer = 2, .act = Kind::stop, .act_conn = 3},
      {.call = Call::tick, .now = 80500, .printer = 2, .phase = Phase::awaiting_credentials,
       .state = State::auth_required},
      {.call = Call::credentials, .printer = 2},
      {.call = Call::tick, .now = 80600, .printer = 2, .act = Kind::connect, .act_conn = 4},
      {.call = Call::failure, .printer = 2, .conn = 4, .flag = true},
      {.call = Call::tick, .now = 80650, .printer = 2, .act = Kind::stop, .act_conn = 4},
      {.call = Call::tick, .now = 80700, .printer = 2, .state = State::auth_required},
      {.call = Call::credentials, .printer = 2},
      {.call = Call::tick, .now = 80800, .printer = 2, .act = Kind::connect, .act_conn = 5},
      {.call = Call::failure, .printer = 2, .conn = 5, .flag = true},
      {.call = Call::tick, .now = 80850, .printer = 2, .act = Kind::stop, .act_conn = 5},
      {.call = Call::tick, .now = 80900, .printer = 2, .state = State::auth_required},
      {.call = Call::credentials, .printer = 2, .ok = false, .state = State::auth_required},
      {.call = Call::skip, .printer = 2, .phase = Phase::complete, .state = State::skipped},
      {.call = Call::tick, .now = 90000, .phase = Phase::complete},
      {.call = Call::start, .now = 90000, .ok = false},  // same session id again
      {.call = Call::start, .now = 90000, .session = 6, .phase = Phase::discovering},
  });
  // The last step started session 6, which must have cleared the three results of session 5.
  EXPECT_TRUE(t.c.results().empty());
}

TEST(DiagnosticCoordinator, AttemptsCountConnectionsBegun) {
  Script s(1);
  // Entering credentials and the connect that follows make one attempt together, not two.
  s.run({
      {.call = Call::start, .now = 0},
      {.call = Call::add, .printer = 7, .flag = true},
      {.call = Call::discovery_complete, .phase = Phase::awaiting_credentials},
      {.call = Call::credentials, .printer = 7},
      {.call = Call::tick, .now = 10, .printer = 7, .act = Kind::connect, .act_conn = 1},
  });
  EXPECT_EQ(s.c.find(7)->attempts, 1u);
  // A printer that was not added yields a null pointer, not an empty record.
  EXPECT_EQ(s.c.find(8), nullptr);
}

// The service holds fresh false while an offline printer's 8 s adapter-recovery
// window is open; the coordinator must neither stop nor end the printer then.
TEST(DiagnosticCoordinator, OfflineRecoveryWindowHoldsTheObservation) {
  // Shared opening, replayed on two separate coordinators. The window opens at 1000 and would end
  // at 31000. The offline sample at 20000 is refused, yet it must leave the printer observing.
  const std::vector<Step> common = {
      {.call = Call::start, .now = 0},
      {.call = Call::add, .printer = 1},
      {.call = Call::discovery_complete},
      {.call = Call::tick, .now = 0, .printer = 1, .act = Kind::connect, .act_conn = 1},
      {.call = Call::sample, .now = 1000, .printer = 1, .conn = 1, .state = State::observing},
      {.call = Call::sample, .now = 20000, .printer = 1, .conn = 1, .fault = Fault::offline, .ok = false},
      {.call = Call::tick, .now = 20000, .fresh = false, .printer = 1, .state = State::observing},
  };

  Script back(1);  // back online within the window, past the observation time
  back.run(common);
  // 31000 is exactly 1000 + 30000, so the stop is due, but fresh being false holds it back. The
  // good sample at 31500 is followed by a fresh tick, which then stops the printer, and it ends as
  // complete.
  back.run({
      {.call = Call::tick, .now = 31000, .fresh = false, .printer = 1, .state = State::observing},
      {.call = Call::sample, .now = 31500, .printer = 1, .conn = 1},
      {.call = Call::tick, .now = 31500, .printer = 1, .act = Kind::stop, .act_conn = 1},
      {.call = Call::tick, .now = 31550, .printer = 1, .phase = Phase::complete, .state = State::complete},
  });

  Script gone(1);  // stays offline: the service reports the failure after 8 s
  gone.run(common);
  // 27999 is one millisecond short of 20000 + 8000. The coordinator is told of the loss through
  // the failure call, and the tick after it requests the stop. Without the auth flag the printer
  // ends as failed, and the session still reaches complete.
  gone.run({
      {.call = Call::tick, .now = 27999, .fresh = false, .printer = 1, .state = State::observing},
      {.call = Call::failure, .printer = 1, .conn = 1, .state = State::draining},
      {.call = Call::tick, .now = 28000, .printer = 1, .act = Kind::stop, .act_conn = 1},
      {.call = Call::tick, .now = 28050, .printer = 1, .phase = Phase::complete, .state = State::failed},
  });
}

TEST(DiagnosticCoordinator, SlowDrainDropsTheBacklogEvery30Seconds) {
  Script s(3);
  // The stop at 30500 starts the drain clock, so the first drop is due at 60500 and the second at
  // 90500, each 30000 later and not one millisecond sooner. A drop leaves the printer draining; it
  // completes only when a tick reports the trace drained, and printer 2 has to wait until then.
  s.run({
      {.call = Call::start, .now = 0, .seconds = 30},
      {.call = Call::add, .printer = 1},
      {.call = Call::add, .printer = 2},
      {.call = Call::discovery_complete},
      {.call = Call::tick, .now = 0, .printer = 1, .act = Kind::connect, .act_conn = 1},
      {.call = Call::sample, .now = 500, .printer = 1, .conn = 1},
      {.call = Call::tick, .now = 30500, .printer = 1, .act = Kind::stop, .act_conn = 1},
      // The drain time counts from the stop, including the wait for the backend.
      {.call = Call::tick, .now = 40000, .idle = false, .drained = false, .printer = 1},
      {.call = Call::tick, .now = 60499, .drained = false, .printer = 1, .slow_exports = 0},
      {.call = Call::tick, .now = 60500, .drained = false, .printer = 1, .act = Kind::drop_trace,
       .act_conn = 1, .state = State::draining, .slow_exports = 1},
      {.call = Call::tick, .now = 90499, .drained = false, .printer = 1, .slow_exports = 1},
      {.call = Call::tick, .now = 90500, .drained = false, .printer = 1, .act = Kind::drop_trace,
       .act_conn = 1, .slow_exports = 2},
      {.call = Call::tick, .now = 90550, .printer = 1, .phase = Phase::testing, .state = State::complete},
      {.call = Call::tick, .now = 90600, .printer = 2, .act = Kind::connect, .act_conn = 2},
  });
  // A reference into the coordinator's own results, read here before any further call is made on
  // it.
  const DiagnosticCoverage& cov = s.c.find(1)->coverage;
  EXPECT_EQ(cov.entry(DiagnosticFeature::telemetry).status, CoverageStatus::partial);
  EXPECT_EQ(cov.entry(DiagnosticFeature::telemetry).reason, "slow_export");
  // Temperatures carry the same reason, so the mark left by a slow export is not limited to
  // telemetry.
  EXPECT_EQ(cov.entry(DiagnosticFeature::temperatures).reason, "slow_export");
}

TEST(DiagnosticCoordinator, CancelSkipsWaitingPrintersAndDrainsTheCurrentOne) {
  Script s(9);
  // Cancel skips queued printer 2 and credential-waiting printer 3 at once. Printer 1 has an open
  // connection, so the phase stays testing until the next tick has requested its stop and a later
  // one finds the backend idle and the trace drained. Its samples and failures are refused from
  // the cancel on, and it ends as skipped, not complete. A second cancel, after the end, is
  // refused.
  s.run({
      {.call = Call::start, .now = 0},
      {.call = Call::add, .printer = 1},
      {.call = Call::add, .printer = 2},
      {.call = Call::add, .printer = 3, .flag = true},
      {.call = Call::discovery_complete},
      {.call = Call::tick, .now = 100, .printer = 1, .act = Kind::connect, .act_conn = 1},
      {.call = Call::sample, .now = 200, .printer = 1, .conn = 1},
      {.call = Call::cancel, .session = 8, .ok = false},
      {.call = Call::cancel, .printer = 2, .phase = Phase::testing, .state = State::skipped},
      {.call = Call::sample, .now = 300, .printer = 1, .conn = 1, .ok = false},
      {.call = Call::failure, .printer = 1, .conn = 1, .ok = false},
      {.call = Call::credentials, .printer = 3, .ok = false, .state = State::skipped},
      {.call = Call::tick, .now = 400, .printer = 1, .act = Kind::stop, .act_conn = 1,
       .state = State::draining},
      {.call = Call::tick, .now = 500, .idle = false, .phase = Phase::testing},
      {.call = Call::tick, .now = 600, .printer = 1, .phase = Phase::cancelled, .state = State::skipped},
      {.call = Call::tick, .now = 700, .phase = Phase::cancelled},
      {.call = Call::cancel, .ok = false},
  });
  // A cancelled session no longer counts as running, although its phase stays cancelled.
  EXPECT_FALSE(s.c.running());

  Script early(2);  // cancelled before discovery ended, nothing being worked
  // With no connection to drain, the phase still stays discovering after the cancel and turns to
  // cancelled when discovery is reported complete, without a tick. New printers are refused in
  // between.
  early.run({
      {.call = Call::start, .now = 0},
      {.call = Call::add, .printer = 1},
      {.call = Call::cancel, .printer = 1, .phase = Phase::discovering, .state = State::skipped},
      {.call = Call::add, .printer = 2, .ok = false},
      {.call = Call::discovery_complete, .phase = Phase::cancelled},
      {.call = Call::tick, .now = 10, .phase = Phase::cancelled},
  });
}

TEST(DiagnosticCoordinator, EmptyDiscoveryCompletesAndTicksNothing) {
  Script s(1);
  // With nothing added, discovery_complete ends the session directly. The later ticks expect no
  // action, however much time has passed.
  s.run({
      {.call = Call::start, .now = 0},
      {.call = Call::discovery_complete, .phase = Phase::complete},
      {.call = Call::tick, .now = 10, .phase = Phase::complete},
      {.call = Call::tick, .now = 100000, .phase = Phase::complete},
  });
}

TEST(DiagnosticCoordinator, SessionHoldsAtMost128Printers) {
  DiagnosticCoordinator c;
  ASSERT_TRUE(c.start(1, 30, 0));
  // Ids begin at 1 because 0 is refused as a printer id. The assertion stops the test at the first
  // failed add, so the checks below always run with exactly 128 accepted.
  for (std::uint32_t id = 1; id <= 128; ++id) ASSERT_TRUE(c.add(1, id, false));
  // The 129th id is new and otherwise valid, so only the limit can refuse it, and the size must
  // stay at 128.
  EXPECT_FALSE(c.add(1, 129, false));
  EXPECT_EQ(c.results().size(), 128u);
}

TEST(DiagnosticCoordinator, RefusedCallsChangeNothing) {
  Script s(4);
  // Leaves printer 1 observing since 2000, printer 2 waiting for credentials and 2000 as the last
  // accepted time, so that the calls below meet a session with something to disturb.
  s.run({
      {.call = Call::start, .now = 1000},
      {.call = Call::add, .printer = 1},
      {.call = Call::add, .printer = 2, .flag = true},
      {.call = Call::discovery_complete},
      {.call = Call::tick, .now = 1000, .printer = 1, .act = Kind::connect, .act_conn = 1},
      {.call = Call::sample, .now = 2000, .printer = 1, .conn = 1},
  });
  // The reasons vary: a session already running, a late add, a foreign session id, a printer being
  // worked or unknown, a time before 2000, a wrong connection, and a printer that is not current.
  // The tick has no answer to refuse with, so its step expects no action instead.
  const std::vector<Step> refused = {
      {.call = Call::start, .now = 2000, .session = 5, .ok = false},
      {.call = Call::add, .printer = 3, .ok = false},
      {.call = Call::credentials, .printer = 2, .session = 3, .ok = false},
      {.call = Call::skip, .printer = 1, .ok = false},
      {.call = Call::skip, .printer = 9, .ok = false},
      {.call = Call::cancel, .session = 5, .ok = false},
      {.call = Call::sample, .now = 1500, .printer = 1, .conn = 1, .ok = false},
      {.call = Call::sample, .now = 9000, .printer = 1, .conn = 1, .session = 3, .ok = false},
      {.call = Call::failure, .printer = 1, .conn = 2, .ok = false},
      {.call = Call::failure, .printer = 2, .conn = 1, .ok = false},
      {.call = Call::tick, .now = 1999},  // earlier than the last accepted time
  };
  // Whatever was refused, the session goes on exactly as without it.
  const std::vector<Step> rest = {
      {.call = Call::tick, .now = 31999, .printer = 1, .state = State::observing},
      {.call = Call::tick, .now = 32000, .printer = 1, .act = Kind::stop, .act_conn = 1},
      {.call = Call::tick, .now = 32050, .printer = 1, .phase = Phase::awaiting_credentials,
       .state = State::complete},
  };
  for (const Step& step : refused) {
    // Every refused call gets its own copy, so the effect of one cannot hide or cause that of
    // another.
    Script copy = s;
    copy.run({step});
    // The stop must still fall at 2000 + 30000 = 32000 and not at 31999. Had the sample at 1500
    // moved the window, the stop would already be due at 31500. The final awaiting_credentials
    // phase shows that printer 2 was left waiting as well.
    copy.run(rest);
  }
}
