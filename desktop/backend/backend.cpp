/*
 * Finds printers on a background task and keeps at most one printer connection open. discover
 * starts the task, and discovery collects its result into located_, whose positions give the ids
 * that connect accepts. Once connected, printer polls at the connection's pace and keeps the
 * latest snapshot, which stop records before it closes the connection.
 */
#include "desktop/backend/backend.h"

#include <chrono>
#include <utility>

#include "core/documents/unified_printer_view.h"
#include "core/text/secure_wipe.h"
#include "desktop/backend/connection_factory.h"
#include "desktop/backend/discovery_candidate.h"
#include "desktop/clock/engine_clock.h"
#include "desktop/lines/status_lines.h"
#include "desktop/net/local_peer.h"
#include "platform/trace/normalized_printer_capture.h"

namespace desktop {
namespace {

using tessaline::core::ConnectionState;
using tessaline::core::PrinterProfile;
using tessaline::core::PrinterSnapshot;
using tessaline::platform::DiagnosticDiscovery;

}  // namespace

Backend::Backend(DiscoverPrinters discover) : find_(std::move(discover)) {}

Backend::~Backend() { tessaline::core::wipe_credentials(profile_); }

bool Backend::discover(const tessaline::platform::DiagnosticRequest& request) {
  // Cleared for each search, or an earlier cancel would hide the new search's candidates.
  discovery_cancelled_ = false;
  // Assigning the new future releases the old one, which waits for its task.
  discovery_task_ = std::async(std::launch::async, find_, request.target, request.port);
  return true;
}

DiagnosticDiscovery Backend::discovery() {
  DiagnosticDiscovery result;
  // valid() comes first because waiting on an empty future is undefined. The task was launched
  // with launch::async, so a zero wait reports either ready or timeout, never deferred.
  if (!discovery_task_.valid() ||
      discovery_task_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return result;
  }
  // Released before the result is read, so a task that threw is not held.
  std::future<DiscoveryResult> finished = std::move(discovery_task_);
  // If the task threw, this rethrows before located_ is touched, and the earlier list stays.
  DiscoveryResult found = finished.get();
  result.incomplete = found.incomplete;
  located_ = std::move(found.located);
  result.done = true;
  result.percent = 100;
  // A cancelled search still replaces located_; only its candidates are withheld.
  if (discovery_cancelled_) return result;
  result.candidates.reserve(located_.size());
  // Ids start at 1, as connect refuses 0.
  for (std::size_t i = 0; i < located_.size(); ++i) {
    result.candidates.push_back(
        discovery_candidate(located_[i], static_cast<std::uint32_t>(i + 1)));
  }
  return result;
}

// The task itself is not interrupted: discovering() stays true until discovery() has collected the
// result.
void Backend::cancel_discovery() { discovery_cancelled_ = true; }

bool Backend::discovering() const { return discovery_task_.valid(); }

bool Backend::connect(const PrinterProfile& profile, bool media) {
  // With three printers located, id 3 selects index 2 and id 4 is refused. The checks up to the
  // wipe change nothing, so failing them leaves an open connection alone.
  if (profile.id == 0 || profile.id > located_.size()) return false;
  const Located& printer = located_[profile.id - 1];
  // The profile must still name the printer discovery found there.
  if (printer.endpoint.origin() != profile.endpoint) return false;
  if (!local_peer(printer.endpoint.address)) return false;

  tessaline::core::wipe_credentials(profile_);
  profile_ = profile;
  // A connection still open closes before the next printer's opens; a
  // refused one is never kept, so nothing stands in for this printer's.
  connection_.reset();
  MadeConnection made = make_printer_connection(profile_.protocol, printer);
  if (!made.connection || !made.connection->start(profile_, media)) return false;
  connection_ = std::move(made.connection);
  poll_interval_ms_ = made.poll_interval_ms;

  running_ = true;
  // Zero makes the first call of printer() poll at once.
  next_poll_ms_ = 0;
  snapshot_ = PrinterSnapshot{};
  print_observing(profile_.protocol, profile_.id);
  return true;
}

void Backend::stop() {
  // The capture has to come first, since it uses profile_, which is wiped and emptied further
  // down.
  if (running_ && snapshot_.connection == ConnectionState::online) {
    tessaline::platform::capture_normalized_printer(
        profile_,
        [this](tessaline::core::UnifiedPrinterView& view) {
          view.connection_printer_id = snapshot_.printer_id;
          view.connection = snapshot_.connection;
          view.connection_message = snapshot_.message;
          view.job = snapshot_.job;
          view.updated_at_ms = snapshot_.updated_at_ms;
        },
        protocol_name(profile_.protocol));
  }
  running_ = false;
  // located_ and snapshot_ stay.
  connection_.reset();
  tessaline::core::wipe_credentials(profile_);
  profile_ = PrinterProfile{};
}

bool Backend::running() const { return running_; }

PrinterSnapshot Backend::printer() {
  const std::uint64_t now = now_ms();
  if (!running_ || !connection_ || now < next_poll_ms_) return snapshot_;
  snapshot_ = connection_->poll(profile_, now);
  // Counted from the start of the poll, not its end: with an interval of 1000, a poll begun at
  // 5000 that takes 300 ms makes the next one due at 6000.
  next_poll_ms_ = now + poll_interval_ms_;
  return snapshot_;
}

}  // namespace desktop
