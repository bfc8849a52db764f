/*
 * Runs one diagnostic session at a time: it finds printers through the backend, connects to them
 * as the coordinator directs, samples them and records a trace in the sink. Callers never touch
 * that work directly; under the mutex they queue commands, set the heartbeat flag and read the
 * published snapshot. Each tick takes the queued commands, advances the watchdog, discovery,
 * sampling and the coordinator in that order, then publishes its working snapshot. The working
 * state has no lock, so ticks must come from one thread and must not overlap. Credentials pass
 * through the queue into the candidate list and are wiped at each stage once they are no longer
 * needed.
 */
#include "platform/diagnostics/diagnostic_service.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "core/text/secure_wipe.h"
#include "platform/printers/families.h"
#include "platform/trace/diagnostic_trace_names.h"

namespace tessaline::platform {
namespace {

using core::DiagnosticPhase;
using core::DiagnosticPrinterState;

// The phases in which a session still accepts commands and blocks a new start. Any other phase
// counts as idle or finished.
bool running_phase(DiagnosticPhase phase) {
  return phase == DiagnosticPhase::discovering || phase == DiagnosticPhase::testing ||
         phase == DiagnosticPhase::awaiting_credentials;
}

// Empty text passes, because a printer may need only some of the credential fields. An embedded
// NUL is refused, since code that reads the value as a C string would see a shorter secret.
bool credential_text_ok(std::string_view text) {
  return text.size() <= DiagnosticService::max_credential_bytes &&
         text.find('\0') == std::string_view::npos;
}

// The printer's work is over, or waits for new credentials: what it was
// given is no longer needed.
bool credentials_spent(DiagnosticPrinterState state) {
  return state == DiagnosticPrinterState::auth_required ||
         state == DiagnosticPrinterState::complete || state == DiagnosticPrinterState::failed ||
         state == DiagnosticPrinterState::skipped;
}

// Wipes before assigning, because a plain assignment may leave old bytes behind: the tail of a
// longer secret in the same buffer, or the whole of it in a buffer that gets freed.
void replace_secret(std::string& target, const std::string& value) {
  core::wipe_string(target);
  target = value;
}

// Builds the part of a candidate that goes into the published snapshot. The API key, access code
// and HTTP login are left out on purpose, as every snapshot() caller receives a copy of this.
DiagnosticPrinterIdentity identity_of(const DiagnosticCandidate& candidate) {
  const core::PrinterProfile& profile = candidate.profile;
  DiagnosticPrinterIdentity identity;
  identity.printer_id = profile.id;
  identity.protocol = profile.protocol;
  identity.display_name = profile.display_name;
  identity.endpoint = profile.endpoint;
  identity.manufacturer = profile.manufacturer;
  identity.model = profile.model;
  identity.model_id = candidate.model_id;
  identity.firmware_version = candidate.firmware_version;
  identity.control_mode = candidate.control_mode;
  identity.evidence = candidate.evidence;
  identity.advertised_model = candidate.advertised_model;
  identity.supported = candidate.supported;
  identity.eligible = candidate.eligible;
  identity.serial = profile.serial;
  return identity;
}

}  // namespace

DiagnosticService::DiagnosticService(DiagnosticBackend& backend, core::TraceSink& sink)
    : backend_(backend), sink_(sink) {
  // Both vectors get full capacity because tick() swaps them. With the limit checked in enqueue(),
  // push_back then has no need to reallocate, which could leave the inline bytes of short secrets
  // in the freed block.
  queue_.reserve(max_commands);
  taken_.reserve(max_commands);
}

// Commands that no tick has run and candidates of an unfinished session may still hold
// credentials, so all three lists are wiped before their memory is released.
DiagnosticService::~DiagnosticService() {
  for (Command& command : queue_) core::wipe_credentials(command.profile);
  for (Command& command : taken_) core::wipe_credentials(command.profile);
  for (DiagnosticCandidate& candidate : candidates_) core::wipe_credentials(candidate.profile);
}

// Validates and queues a new session, returning its number, or 0 when refused. A port needs a
// target: port 80 with an empty target is refused, since a single port is only probed on one
// printer. The scan itself begins in the next tick that takes the command.
std::uint32_t DiagnosticService::start(const DiagnosticRequest& request) {
  if (request.seconds < core::DiagnosticCoordinator::min_seconds ||
      request.seconds > core::DiagnosticCoordinator::max_seconds ||
      request.target.size() > max_target_bytes || (request.port != 0 && request.target.empty())) {
    return 0;
  }
  std::lock_guard lock(mutex_);
  // The active flag can outlast the running phases while the backend still closes a connection or
  // discovery. The queue check also refuses a second start when a tick already under way has
  // published its older state over the one set below. The counter stops at its maximum, as
  // wrapping would produce 0, the value that means refusal.
  if (running_phase(published_.phase) || published_.active || !queue_.empty() ||
      sessions_ == std::numeric_limits<std::uint32_t>::max()) {
    return 0;
  }
  Command command;
  command.kind = DiagnosticCommandKind::start;
  command.session = sessions_ + 1;
  command.request = request;
  queue_.push_back(std::move(command));
  ++sessions_;
  // Published at once instead of waiting for a tick, so the caller can see the new session and
  // send a heartbeat or a cancel for the number it was just given.
  published_ = DiagnosticSnapshot{};
  published_.session = sessions_;
  published_.phase = DiagnosticPhase::discovering;
  published_.active = true;
  return sessions_;
}

// Queues credentials for a printer that is waiting for them. Only the credential fields, the
// serial and the auth mode are copied; anything else in the given profile is ignored, so a caller
// cannot change the endpoint or protocol this way. True means queued, not applied: the coordinator
// decides again when the tick runs the command.
bool DiagnosticService::credentials(std::uint32_t session, std::uint32_t printer_id,
                                    const core::PrinterProfile& profile) {
  if (!credential_text_ok(profile.api_key) || !credential_text_ok(profile.access_code) ||
      !credential_text_ok(profile.http_username) || !credential_text_ok(profile.http_password) ||
      !credential_text_ok(profile.serial) || profile.http_auth_mode > 1) {
    return false;
  }
  Command command;
  command.kind = DiagnosticCommandKind::credentials;
  command.session = session;
  command.printer_id = printer_id;
  command.profile.api_key = profile.api_key;
  command.profile.access_code = profile.access_code;
  command.profile.http_username = profile.http_username;
  command.profile.http_password = profile.http_password;
  command.profile.serial = profile.serial;
  command.profile.http_auth_mode = profile.http_auth_mode;
  return enqueue(command);
}

bool DiagnosticService::skip(std::uint32_t session, std::uint32_t printer_id) {
  Command command;
  command.kind = DiagnosticCommandKind::skip;
  command.session = session;
  command.printer_id = printer_id;
  return enqueue(command);
}

// Needs no printer id, because it ends the whole session. Like the other commands it takes effect
// in a later tick.
bool DiagnosticService::cancel(std::uint32_t session) {
  Command command;
  command.kind = DiagnosticCommandKind::cancel;
  command.session = session;
  return enqueue(command);
}

// Moves the command into the queue when the published state allows it. The
// caller's command is wiped either way: a moved-from string may still hold
// the bytes of a short secret.
bool DiagnosticService::enqueue(Command& command) {
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    // A command for an earlier session is refused here, so a late caller cannot affect the session
    // that followed.
    bool allowed = command.session == published_.session && running_phase(published_.phase) &&
                   queue_.size() < max_commands;
    // Skip and credentials must name a printer in the published results, and credentials also need
    // that printer to be in auth_required. The published state may lag behind the tick, which is
    // why the coordinator checks these commands again.
    if (allowed && command.kind != DiagnosticCommandKind::cancel) {
      const auto& results = published_.results;
      const auto result =
          std::find_if(results.begin(), results.end(), [&](const core::DiagnosticPrinterResult& r) {
            return r.printer_id == command.printer_id;
          });
      allowed = result != results.end() &&
                (command.kind != DiagnosticCommandKind::credentials ||
                 result->state == DiagnosticPrinterState::auth_required);
    }
    if (allowed) {
      queue_.push_back(std::move(command));
      queued = true;
    }
  }
  core::wipe_credentials(command.profile);
  return queued;
}

// Only sets a flag; the next tick turns it into a new watchdog deadline. Several heartbeats
// between two ticks therefore count as one.
bool DiagnosticService::heartbeat(std::uint32_t session) {
  std::lock_guard lock(mutex_);
  if (session == 0 || session != published_.session || !published_.active) return false;
  heartbeat_ = true;
  return true;
}

DiagnosticSnapshot DiagnosticService::snapshot() const {
  std::lock_guard lock(mutex_);
  return published_;
}

// Both the session and the trace token must match the published ones. A reader still asking for
// the previous connection's trace gets an empty batch, and its ack does not reach the current
// trace.
core::TraceBatch DiagnosticService::events(std::uint32_t session, std::uint64_t token,
                                           std::uint64_t ack, std::uint64_t offset,
                                           std::uint64_t max_bytes) {
  std::lock_guard lock(mutex_);
  if (session == 0 || token == 0 || session != published_.session ||
      token != published_.trace_token) {
    return {};
  }
  return sink_.read(ack, max_bytes, token, offset);
}

// One step of the session. The lock is held only to take the commands and to publish the result,
// so a backend call that blocks does not hold up callers. The order matters: commands come first
// so a cancel acts before more work is done, and sampling precedes the coordinator so it decides
// on this tick's data.
void DiagnosticService::tick(std::uint64_t now_ms) {
  bool heartbeat_seen = false;
  {
    std::lock_guard lock(mutex_);
    taken_.swap(queue_);
    heartbeat_seen = heartbeat_;
    heartbeat_ = false;
  }
  for (Command& command : taken_) {
    run_command(command, now_ms);
    // The queue's copy is wiped as soon as the command has run; by then accepted credentials have
    // been copied into the candidate.
    core::wipe_credentials(command.profile);
  }
  taken_.clear();

  watch(heartbeat_seen, now_ms);
  poll_discovery();
  const bool fresh = take_sample(now_ms);
  step_coordinator(now_ms, fresh);
  refresh_working();
  // Comes after the coordinator's step so that a printer which finished in this very tick loses
  // its credentials now and not a tick later.
  wipe_finished_candidates();

  std::lock_guard lock(mutex_);
  published_ = working_;
}

void DiagnosticService::run_command(const Command& command, std::uint64_t now_ms) {
  switch (command.kind) {
    case DiagnosticCommandKind::cancel:
      if (coordinator_.cancel(command.session)) {
        backend_.cancel_discovery();
        // Makes poll_discovery() collect and discard the cancelled result instead of offering its
        // printers to the coordinator.
        discovery_done_ = true;
      }
      break;
    case DiagnosticCommandKind::skip:
      coordinator_.skip(command.session, command.printer_id);
      break;
    case DiagnosticCommandKind::credentials:
      // The candidate changes only when the coordinator accepts, as the printer may have left
      // auth_required since the command was queued.
      if (coordinator_.credentials(command.session, command.printer_id)) apply_credentials(command);
      break;
    case DiagnosticCommandKind::start:
      start_session(command, now_ms);
      break;
  }
}

// Resets what the last session left and starts discovery. If the coordinator refuses the start,
// nothing has been touched yet.
void DiagnosticService::start_session(const Command& command, std::uint64_t now_ms) {
  if (!coordinator_.start(command.session, command.request.seconds, now_ms)) return;
  request_ = command.request;
  working_ = DiagnosticSnapshot{};
  // The wipe must precede clear(), which would free the strings with their contents still in
  // memory.
  for (DiagnosticCandidate& candidate : candidates_) core::wipe_credentials(candidate.profile);
  candidates_.clear();
  // Forgetting the connection and stopping its trace keeps take_sample() from treating the old
  // trace as part of the new session.
  connection_ = {};
  sink_.stop();
  last_trace_dropped_ = 0;
  working_.target_given = !request_.target.empty();
  discovery_done_ = false;
  recovery_ms_ = recovery_newest_ms_ = 0;
  // Arms the watchdog from the start, so a caller that never sends a heartbeat also loses its
  // session after the timeout.
  watchdog_ms_ = now_ms + heartbeat_timeout_ms;
  if (!backend_.discover(request_)) {
    working_.discovery_failed = true;
    discovery_done_ = true;
    // Discovery that could not start is reported as complete with no printers, so the coordinator
    // does not wait for a result that will not come.
    coordinator_.discovery_complete(command.session);
  }
}

// Replaces all login fields, even with empty values, so that nothing from an earlier attempt is
// mixed into the next one.
void DiagnosticService::apply_credentials(const Command& command) {
  const core::PrinterProfile& given = command.profile;
  for (DiagnosticCandidate& candidate : candidates_) {
    core::PrinterProfile& profile = candidate.profile;
    if (profile.id != command.printer_id) continue;
    replace_secret(profile.api_key, given.api_key);
    replace_secret(profile.access_code, given.access_code);
    replace_secret(profile.http_username, given.http_username);
    replace_secret(profile.http_password, given.http_password);
    profile.http_auth_mode = given.http_auth_mode;
    // An empty serial means none was given, so the one found by discovery stays.
    if (!given.serial.empty()) profile.serial = given.serial;
  }
}

// Cancels the session when its caller has gone quiet. A deadline of 0 means not armed.
void DiagnosticService::watch(bool heartbeat_seen, std::uint64_t now_ms) {
  // Renewed before the deadline is tested, so a heartbeat that arrives just before an overdue tick
  // still saves the session. Once the watchdog has fired, a heartbeat cannot arm it again; only a
  // new session does.
  if (heartbeat_seen && watchdog_ms_ != 0) watchdog_ms_ = now_ms + heartbeat_timeout_ms;
  if (watchdog_ms_ == 0 || watchdog_ms_ > now_ms || !coordinator_.running()) return;
  coordinator_.cancel(coordinator_.session());
  backend_.cancel_discovery();
  discovery_done_ = true;
  working_.heartbeat_lost = true;
  watchdog_ms_ = 0;
}

// Fetches progress once per tick until discovery ends. The advertisement lists replace those of
// the previous poll, they are not appended.
void DiagnosticService::poll_discovery() {
  if (discovery_done_) {
    // A cancelled discovery still has to be collected, or the backend would
    // report it running (and the session active) for ever. Its candidates
    // are not wanted any more.
    if (backend_.discovering()) (void)backend_.discovery();
    return;
  }
  DiagnosticDiscovery discovery = backend_.discovery();
  working_.advertisements = std::move(discovery.advertisements);
  working_.anycubic_candidates = std::move(discovery.anycubic_candidates);
  working_.percent = discovery.percent;
  working_.discovery_incomplete = discovery.incomplete;
  if (discovery.done || discovery.failed) accept_discovery(discovery);
}

// Takes over the final result, which runs once per session because discovery_done_ is set first.
// Candidates are offered even when discovery failed, so printers found before the failure can
// still be tested.
void DiagnosticService::accept_discovery(DiagnosticDiscovery& discovery) {
  discovery_done_ = true;
  working_.discovery_failed = discovery.failed;

  std::vector<DiagnosticOpenService>& services = discovery.open_services;
  const std::size_t kept = std::min(services.size(), max_open_services);
  // Adds what the backend dropped to what is cut here. With 5 services, a limit of 3 and 1 already
  // dropped, it gives 1 + (5 - 3) = 3. It must be computed before the resize.
  working_.services_dropped = discovery.services_dropped + (services.size() - kept);
  services.resize(kept);
  working_.open_services = std::move(services);
  if (working_.services_dropped != 0) working_.discovery_incomplete = true;

  const std::uint32_t session = coordinator_.session();
  // Reserving up front avoids a reallocation that could leave short secrets behind in the old
  // block.
  candidates_.reserve(discovery.candidates.size());
  for (DiagnosticCandidate& candidate : discovery.candidates) {
    if (coordinator_.add(session, candidate.profile.id, candidate.needs_credentials)) {
      // The identity has to be read before the candidate is moved away on the next line.
      working_.identities.push_back(identity_of(candidate));
      candidates_.push_back(std::move(candidate));
    } else {
      ++working_.printers_dropped;
      working_.discovery_incomplete = true;
    }
    // Covers both outcomes: a refused candidate still has its credentials, and a moved-from one
    // may keep the bytes of a short string.
    core::wipe_credentials(candidate.profile);
  }
  // Reported only after every candidate was offered, so the coordinator knows the full list when
  // it moves on.
  coordinator_.discovery_complete(session);
}

// Returns whether this tick counts as fresh for the coordinator: a usable
// sample was taken, or no adapter-recovery window is open.
bool DiagnosticService::take_sample(std::uint64_t now_ms) {
  bool fresh = recovery_ms_ == 0;
  const core::TraceStatus status = sink_.status();
  // No trace is open, or it belongs to another connection than the current one, so there is
  // nothing to sample.
  if (status.token == 0 || status.token != connection_.token) return fresh;
  const std::uint32_t session = coordinator_.session();

  if (status.dropped > last_trace_dropped_) {
    // The sink's count is cumulative for one trace while working_ keeps the session's total, so
    // only the increase is added. Counts of 2, 2 and 5 on successive ticks add 2, 0 and 3.
    working_.trace_dropped += status.dropped - last_trace_dropped_;
  }
  last_trace_dropped_ = status.dropped;

  if (status.auth_required) {
    // The last argument tells a refused login, true, from every other failure, false.
    coordinator_.failure(session, connection_.token, connection_.printer_id, true);
    return fresh;
  }
  if (backend_.running()) {
    const core::PrinterSnapshot snapshot = backend_.printer();
    core::PrinterProfile identity = backend_.identity();
    // Done before the connection state is looked at, so details learned about the printer are kept
    // even when it has just gone offline.
    note_identity(identity);
    core::wipe_credentials(identity);

    if (snapshot.connection == core::ConnectionState::offline) {
      // Only the first offline snapshot opens the window. Later ones do not extend it, so a
      // printer that stays offline runs into the deadline.
      if (recovery_ms_ == 0) {
        // The window counts from the moment the offline snapshot arrived: the
        // poll behind it may have blocked for most of its deadline after this
        // tick began, and that wait must not eat into the printer's time to
        // come back.
        recovery_ms_ = std::max(now_ms, snapshot.updated_at_ms) + recovery_window_ms;
        emit_recovery_event(now_ms);
      }
      fresh = false;
      // Remembers the newest offline time, which a snapshot must beat to count as recovery. After
      // an offline stamp of 5000, an online snapshot stamped 5000 is stale, while one stamped 5001
      // is accepted.
      recovery_newest_ms_ = std::max(recovery_newest_ms_, snapshot.updated_at_ms);
    } else if (recovery_ms_ == 0) {
      sample(snapshot, status, now_ms);
      fresh = true;
    } else if (snapshot.connection == core::ConnectionState::online && now_ms < recovery_ms_ &&
               snapshot.printer_id == connection_.printer_id &&
               snapshot.updated_at_ms > recovery_newest_ms_) {
      // The printer is back, so the window closes and this same snapshot is already used as a
      // sample.
      recovery_ms_ = recovery_newest_ms_ = 0;
      sample(snapshot, status, now_ms);
      fresh = true;
    } else {
      fresh = false;
    }
  }
  // Recovery above needs now_ms to be below the deadline and this needs it to have been reached,
  // so one tick cannot both recover and fail the printer.
  if (recovery_ms_ != 0 && recovery_ms_ <= now_ms) {
    coordinator_.failure(session, connection_.token, connection_.printer_id, false);
  }
  return fresh;
}

// Pairs the snapshot with the trace records behind it, so the coordinator can judge how well the
// sample is supported.
void DiagnosticService::sample(const core::PrinterSnapshot& snapshot,
                               const core::TraceStatus& status, std::uint64_t now_ms) {
  core::DiagnosticEvidence evidence;
  evidence.token = connection_.token;
  evidence.sequence = status.telemetry_seq;
  // A single dropped record is enough to withhold this for the rest of the trace, since the
  // missing record might be the one that matters.
  evidence.sourced = status.telemetry_seq != 0 && status.dropped == 0;
  // The trace counts microseconds and the snapshot milliseconds. A record at 5000999 us becomes
  // 5000 ms and so still matches a snapshot updated at 5000.
  evidence.validated = status.telemetry_time_us / 1000 <= snapshot.updated_at_ms;
  coordinator_.sample(coordinator_.session(), connection_.token, connection_.printer_id, snapshot,
                      evidence, now_ms);
}

// Adds what the open connection learned to the published identity. Empty fields are skipped, so a
// name found by discovery is not erased, and an id of 0 means nothing was learned.
void DiagnosticService::note_identity(const core::PrinterProfile& identity) {
  if (identity.id == 0 || identity.id != connection_.printer_id) return;
  for (DiagnosticPrinterIdentity& known : working_.identities) {
    if (known.printer_id != identity.id) continue;
    if (!identity.display_name.empty()) known.display_name = identity.display_name;
    if (!identity.manufacturer.empty()) known.manufacturer = identity.manufacturer;
    if (!identity.model.empty()) known.model = identity.model;
  }
}

// Records in the trace that the printer went offline and is being given time to return. The caller
// invokes it only when opening a window, so each window gives one record.
void DiagnosticService::emit_recovery_event(std::uint64_t now_ms) {
  const core::TraceContext context = sink_.context();
  core::TraceEvent event;
  event.token = connection_.token;
  event.time_us = now_ms * 1000;
  event.transport = "discovery";
  event.direction = "internal";
  event.correlation_id = "adapter-recovery";
  event.protocol = context.protocol;
  event.feature = "telemetry";
  event.metadata = R"({"event":"adapter_recovery","state":"failed","window_ms":8000})";
  event.payload = "null";
  event.outcome = "retry";
  event.complete = true;
  (void)sink_.emit(event);
}

// Tells the coordinator whether backend and trace are at rest, then carries out the single action
// it answers with. One action per tick means that stopping, dropping the trace and connecting
// happen in separate ticks.
void DiagnosticService::step_coordinator(std::uint64_t now_ms, bool fresh) {
  const bool idle = !backend_.running() && !backend_.discovering();
  const bool drained = sink_.queued_bytes() == 0;
  const core::DiagnosticAction action = coordinator_.tick(now_ms, idle, drained, fresh);
  switch (action.kind) {
    case core::DiagnosticActionKind::none:
      break;
    case core::DiagnosticActionKind::drop_trace:
      sink_.stop();
      break;
    case core::DiagnosticActionKind::stop:
      backend_.stop();
      break;
    case core::DiagnosticActionKind::connect:
      begin_connection(action);
      break;
  }
}

// The pointer refers into candidates_ and is valid only until that list changes.
DiagnosticCandidate* DiagnosticService::find_candidate(std::uint32_t printer_id) {
  for (DiagnosticCandidate& candidate : candidates_) {
    if (candidate.profile.id == printer_id) return &candidate;
  }
  return nullptr;
}

// Opens the trace and then the connection for the printer the coordinator chose. The supported
// flag is tested after open_trace(), so an unsupported printer still gets a trace with its
// discovery evidence before it is reported as failed.
void DiagnosticService::begin_connection(const core::DiagnosticAction& action) {
  const std::uint32_t session = coordinator_.session();
  const DiagnosticCandidate* candidate = find_candidate(action.printer_id);
  if (candidate == nullptr) {
    coordinator_.failure(session, action.token, action.printer_id, false);
    return;
  }
  // Later ticks compare the sink's token with this one, so it must be set before the trace begins.
  // The drop count and recovery window belong to the previous connection and start over.
  connection_ = action;
  last_trace_dropped_ = 0;
  recovery_ms_ = recovery_newest_ms_ = 0;

  // Nothing may reach the printer before the trace knows every secret and
  // identity of the connection.
  if (open_trace(*candidate, action) && candidate->supported &&
      backend_.connect(candidate->profile, request_.media)) {
    return;
  }
  coordinator_.failure(session, action.token, action.printer_id, false);
}

// Begins the connection's trace session under its family's trace rules and
// registers its secrets and identities; for a family that asks for it, also
// records how discovery recognised the printer. False when any of that failed.
bool DiagnosticService::open_trace(const DiagnosticCandidate& candidate,
                                   const core::DiagnosticAction& action) {
  const core::PrinterProfile& profile = candidate.profile;
  const PrinterFamily& family = printer_family(profile.protocol);
  const core::TraceIdentityAliases& aliases = family.trace.aliases;
  // The chain stops at the first step that fails, and begin() must come first because the secrets
  // and identities belong to the trace it opens. Printer 7 with token 12 is labelled "p7" and
  // "s12".
  const bool registered =
      sink_.begin(action.token, "p" + std::to_string(action.printer_id),
                  "s" + std::to_string(action.token), trace_protocol_name(profile.protocol),
                  request_.media, family.trace) &&
      sink_.remember_secret(profile.api_key) && sink_.remember_secret(profile.access_code) &&
      sink_.remember_secret(profile.http_username) &&
      sink_.remember_secret(profile.http_password) &&
      sink_.remember_identity(profile.serial, aliases.serial) &&
      sink_.remember_identity(profile.network_identity, aliases.network_identity) &&
      sink_.remember_identity(trace_endpoint_host(profile.endpoint), trace_host_alias);
  if (!registered) return false;
  // Having no evidence to record is not a failure; the trace is ready for the connection.
  if (!family.traces_discovery_evidence || candidate.evidence.empty()) return true;
  core::TraceEvent event;
  event.token = action.token;
  event.time_us = 0;
  event.transport = "discovery";
  event.direction = "internal";
  event.correlation_id = "discovery-identity";
  // Filed under the protocol's line name, as the family's session files its records.
  event.protocol = core::printer_driver(profile.protocol).line_name;
  event.feature = "identity";
  event.metadata = candidate.evidence;
  event.payload = "null";
  event.outcome = candidate.supported ? "ok" : "skipped";
  event.complete = true;
  // An evidence record that the sink did not queue counts as failure, so the printer is not
  // contacted without it.
  return sink_.emit(event) == core::TraceEmitResult::queued;
}

void DiagnosticService::refresh_working() {
  // Assigns only the coordinator's part of the snapshot. The fields the service fills itself, such
  // as identities, progress and drop counts, keep their values.
  static_cast<core::DiagnosticCoordinatorSnapshot&>(working_) = coordinator_.snapshot();
  working_.trace_token = sink_.current_token();
  for (core::DiagnosticPrinterResult& result : working_.results) {
    const auto identity = std::find_if(
        working_.identities.begin(), working_.identities.end(),
        [&](const DiagnosticPrinterIdentity& i) { return i.printer_id == result.printer_id; });
    if (identity != working_.identities.end() &&
        (!identity->manufacturer.empty() || !identity->model.empty())) {
      // Discovery named the printer, but no trace record backs it.
      result.coverage.observe(core::DiagnosticFeature::identity, core::DiagnosticEvidence{});
    }
  }
  // Stays true after the coordinator has finished until the connection is closed and discovery
  // collected, which keeps start() from beginning a session on a busy backend.
  working_.active = coordinator_.running() || backend_.running() || backend_.discovering();
}

// Wipes the credentials of every candidate that is done, unknown to the coordinator or left from a
// session that has ended. A printer waiting in auth_required is wiped too, and apply_credentials()
// later fills in the new values.
void DiagnosticService::wipe_finished_candidates() {
  const bool running = coordinator_.running();
  for (DiagnosticCandidate& candidate : candidates_) {
    const core::DiagnosticPrinterResult* result = coordinator_.find(candidate.profile.id);
    if (!running || result == nullptr || credentials_spent(result->state)) {
      core::wipe_credentials(candidate.profile);
    }
  }
}

}  // namespace tessaline::platform
