#pragma once
// The state of one discovery run and the steps that turn what its lanes and
// port probes found into located printers and discovery lines: reporting a
// printer (one per address, port and protocol, at most 24, one FOUND line per
// source), identifying a port that answered, and collecting the vendor lanes.
// The probes and lanes run as tasks of their own; everything they find is
// reported, and every line printed, on the driver's thread.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/discovery/discovery_records.h"
#include "desktop/discovery/discovery_services.h"
#include "desktop/discovery/discovery_tasks.h"
#include "desktop/net/endpoint.h"
#include "platform/discovery/discovery_schedule.h"

namespace desktop {

// One TCP reachability probe in flight, and what to do once it answered.
struct DiscoveryLane {
  tessaline::platform::PrinterDiscoverySchedule::Probe probe;
  Endpoint endpoint;           // address and port only
  std::uint8_t family = 0;     // the identity probe family of the port
  SignalledTask<bool> reachable;
};

// Identity probes that may run at once. A web device that accepts and never
// answers holds one for its whole budget; a few at a time keep the sweep's
// five port-probe slots moving past a LAN full of them.
inline constexpr std::size_t max_identity_probes = 4;

class DiscoveryRun {
 public:
  using Identity = tessaline::platform::PrinterDiscoveryIdentity;

  // `target` is empty for a whole-LAN run; identity probes stop at `deadline_ms`.
  DiscoveryRun(std::string target, std::uint64_t deadline_ms, DiscoveryServices services);

  // Starts the vendor lanes a run for `port` (0: every port) calls for.
  void start_lanes(std::uint16_t port);

  // Records one identified printer and prints its FOUND line once per source.
  // Nothing for an empty identity, or for a new printer past the cap.
  void report_located(const Endpoint& endpoint, std::optional<Identity> identity,
                      const char* source, bool credentials_hint, std::string network_identity);

  // Waits for the lane's reachability result and, when the port answered in
  // time, queues the identity probe of its family. Probes start in the order
  // queued, at most max_identity_probes at once and none past the deadline;
  // collect_identities reports them.
  void identify_lane(DiscoveryLane& lane);

  // Starts queued identity probes as others finish, and reports the finished
  // ones in the order they were queued, so printer ids follow the sweep and
  // not the probes' speed. Blocking: until every queued probe is reported.
  void collect_identities(bool blocking);

  // An identity probe is queued, running or not yet reported.
  bool identities_pending() const { return !identities_.empty(); }

  // Wakes the driver whenever a task of the run (a port probe, an identity
  // probe, a vendor lane) finishes.
  TaskSignal& signal() { return signal_; }

  // Takes every vendor-lane result that is ready (blocking: every one still
  // pending), prints its lines and reports its printers.
  void collect_vendor_lanes(bool blocking);

  // A lane still listens for announcements that may yet come.
  bool awaiting_announcements() const;

  std::size_t located_count() const { return located_.size(); }
  std::uint64_t deadline() const { return deadline_ms_; }
  const std::string& target() const { return target_; }
  const DiscoveryServices& services() const { return services_; }
  std::vector<Located> take_located() { return std::move(located_); }

 private:
  // What one identity probe found; the SDCP probe also fills the message id
  // and its evidence.
  struct IdentityOutcome {
    std::optional<Identity> identity;
    std::string message_id;
    std::string evidence;
  };
  // One identity probe, from the moment its port answered until it is reported.
  struct PendingIdentity {
    Endpoint endpoint;
    std::uint8_t family = 0;
    const char* source = nullptr;
    std::function<IdentityOutcome()> probe;  // what the task will run
    SignalledTask<IdentityOutcome> task;     // started once its result is valid
  };

  std::optional<PendingIdentity> identity_probe(const Endpoint& endpoint, std::uint8_t family) const;
  void start_identities();
  void report_identity(PendingIdentity& pending);
  void collect_anycubic(AnycubicSearch search);
  void collect_dns_sd(const std::vector<Endpoint>& endpoints);
  void identify_advertised(const Endpoint& endpoint);

  std::string target_;
  std::uint64_t deadline_ms_;
  DiscoveryServices services_;
  std::vector<Located> located_;
  std::set<std::pair<std::uint32_t, std::string>> found_lines_;
  std::set<std::string> dns_sd_origins_;
  // Declared before the tasks that notify it, so it outlives them.
  TaskSignal signal_;
  SignalledTask<std::vector<VendorPrinter>> cc2_rows_;
  SignalledTask<AnycubicSearch> anycubic_search_;
  SignalledTask<std::vector<Endpoint>> dns_sd_endpoints_;
  std::unique_ptr<BambuListener> bambu_;  // polled with the vendor lanes
  std::deque<PendingIdentity> identities_;  // in the order queued
};

// The text a FOUND line shows for one of the identity's texts: empty when it
// is longer than 96 bytes or would reveal the printer's address or serial.
std::string found_text(const Endpoint& endpoint, const tessaline::platform::PrinterDiscoveryIdentity& identity,
                       const std::string& text);

// One BONJOUR line for a DNS-SD endpoint; `brand` and `evidence` may be null.
void bonjour_line(const Endpoint& endpoint, const char* brand, const char* evidence);

// The SDCP_PROBE line: the probe's evidence object with the endpoint's
// address and port added. Nothing when the evidence is empty or not a JSON object.
void sdcp_probe_line(const Endpoint& endpoint, const std::string& evidence);

}  // namespace desktop
