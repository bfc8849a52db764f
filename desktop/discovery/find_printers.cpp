/*
 * Drives one discovery run on the calling thread, from starting the vendor lanes to handing back
 * the located printers. Hosts and ports form a grid that a schedule feeds out as reachability
 * tasks. Each pass of the main loop notes the signal's count, collects lane results, starts
 * probes, passes finished ones on for identification and then sleeps unless a slot came free.
 * After the loop, work in flight is heard out and late announcements are polled. find_printers
 * supplies the real network services, and run_discovery works with whatever services it is given.
 */
#include "desktop/discovery/find_printers.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/discovery/advertised_printers.h"
#include "desktop/discovery/anycubic_info.h"
#include "desktop/discovery/anycubic_ssdp_lane.h"
#include "desktop/discovery/bambu_certificate_probe.h"
#include "desktop/discovery/bambu_discovery.h"
#include "desktop/discovery/cc2_lane.h"
#include "desktop/discovery/discovery_run.h"
#include "desktop/discovery/sdcp_identity.h"
#include "desktop/clock/engine_clock.h"
#include "desktop/lines/status_lines.h"
#include "platform/discovery/discovery_port_plan.h"
#include "platform/discovery/discovery_schedule.h"

namespace desktop {
namespace {

using tessaline::platform::DiscoveryPortPlan;
using tessaline::platform::DiscoveryProbe;
using tessaline::platform::DiscoveryProgress;
using tessaline::platform::PrinterDiscoverySchedule;

constexpr std::uint64_t run_budget_ms = 180000;
// A host's first port also pays for resolving its link-layer address.
constexpr std::uint32_t first_port_timeout_ms = 1000;
// The Bambu listener has no thread to notify the run's signal, so the final wait polls at this
// interval instead.
constexpr auto announcement_pause = std::chrono::milliseconds(20);

// A target is probed alone, without a LAN lookup. Without a target, an absent lookup or subnet
// gives an empty list, which run_discovery reports as incomplete.
std::vector<std::string> hosts_to_probe(const std::string& target, const DiscoveryServices& services) {
  if (!target.empty()) return {target};
  if (!services.printer_lan) return {};
  const std::optional<LocalSubnet> lan = services.printer_lan();
  return lan ? lan->peers() : std::vector<std::string>{};
}

// The default plan's ports that have an identity probe and fit the run's port.
// With a target the Anycubic lane asks the target's /info itself.
std::vector<DiscoveryProbe> probes_to_run(const std::string& target, std::uint16_t port) {
  const DiscoveryPortPlan plan;
  std::vector<DiscoveryProbe> kept;
  for (std::size_t index = 0; index < plan.count(); ++index) {
    const DiscoveryProbe probe = plan.at(index);
    // A port outside the plan leaves the list empty; the sweep is then skipped and just the vendor
    // lanes can find something.
    if (port != 0 && port != probe.port) continue;
    const bool identifiable = probe.family == tessaline::platform::probe_family_http ||
                              probe.family == tessaline::platform::probe_family_bambu_tls ||
                              probe.family == tessaline::platform::probe_family_sdcp;
    const bool anycubic = probe.family == tessaline::platform::probe_family_anycubic_info &&
                          probe.port == anycubic_info_port && target.empty();
    if (identifiable || anycubic) kept.push_back(probe);
  }
  return kept;
}

}  // namespace

DiscoveryResult find_printers(const std::string& target, std::uint16_t port) {
  // The LAN lookup, TCP connect and HTTP probe come as defaults; the other probes and lanes start
  // empty and would be left out of the run if not set here.
  DiscoveryServices services;
  services.sdcp_identity = [](const Endpoint& endpoint, std::string& message_id, std::string& evidence) {
    return sdcp_identity(endpoint, message_id, &evidence);
  };
  services.cc2_lane = discover_cc2;
  services.anycubic_info = [](const Endpoint& endpoint) { return anycubic_info(endpoint, nullptr); };
  services.anycubic_lane = discover_anycubic_ssdp;
  services.bambu_certificate = bambu_certificate_probe;
  services.bambu_listener = [](const std::string& lane_target) { return std::make_unique<BambuDiscovery>(lane_target); };
  services.dns_sd_lane = [] { return advertised_printers(); };
  return run_discovery(target, port, services);
}

DiscoveryResult run_discovery(const std::string& target, std::uint16_t port,
                              const DiscoveryServices& services) {
  DiscoveryRun run(target, now_ms() + run_budget_ms, services);
  run.start_lanes(port);
  const std::vector<std::string> hosts = hosts_to_probe(target, services);
  const std::vector<DiscoveryProbe> probes = probes_to_run(target, port);

  PrinterDiscoverySchedule schedule;
  schedule.clear(hosts.size(), probes.size());
  DiscoveryProgress progress(hosts.size() * probes.size());
  std::set<std::string> probed_origins;
  // Declared after run, so it is destroyed first: the port-probe threads are joined while the
  // signal they notify still exists.
  std::vector<DiscoveryLane> lanes;
  report_progress(0);

  // Every started probe must come through here once, duplicates included, or its slot stays taken
  // and the progress count falls short. Three hosts with four probes make 12 steps.
  const auto advance = [&](const PrinterDiscoverySchedule::Probe& probe) {
    schedule.finish(probe);
    if (const std::optional<std::uint64_t> percent = progress.step()) report_progress(*percent);
  };

  if (!probes.empty()) {
    while (!schedule.finished()) {
      // Leaving the loop here or at the printer cap can leave the schedule unfinished, which marks
      // the result incomplete.
      if (now_ms() >= run.deadline()) break;
      if (run.located_count() >= max_located_printers) break;
      // Read before any result is looked at: a task that finishes from here
      // on ends the wait at the bottom of this pass at once.
      const std::uint64_t seen = run.signal().finished();
      run.collect_vendor_lanes(false);

      while (const std::optional<PrinterDiscoverySchedule::Probe> next = schedule.start()) {
        const DiscoveryProbe& probe = probes[next->probe];
        Endpoint endpoint;
        endpoint.address = hosts[next->host];
        endpoint.port = probe.port;
        // An origin already probed in this run is not connected to again; its slot is given back
        // at once.
        if (!probed_origins.insert(endpoint.origin()).second) {
          advance(*next);
          continue;
        }
        // Index 0 counts within the kept probes, so a single-port run gives every host the longer
        // time. A 300 ms timeout becomes 1000, while 1500 stays.
        const std::uint32_t timeout =
            next->probe == 0 ? std::max(probe.timeout_ms, first_port_timeout_ms) : probe.timeout_ms;
        DiscoveryLane lane;
        lane.probe = *next;
        lane.endpoint = endpoint;
        lane.family = probe.family;
        // The task owns copies of the function, endpoint and timeout, since these locals end
        // before it does.
        lane.reachable = start_task(run.signal(), [reachable = services.port_reachable, endpoint, timeout] {
          return reachable(endpoint, timeout);
        });
        lanes.push_back(std::move(lane));
      }

      bool slot_freed = false;
      for (auto lane = lanes.begin(); lane != lanes.end();) {
        if (!ready_now(lane->reachable.result)) {
          ++lane;
          continue;
        }
        // The result is ready, so this does not block. The slot is freed once the port has
        // answered or failed, without waiting for the identity probe.
        run.identify_lane(*lane);
        advance(lane->probe);
        lane = lanes.erase(lane);
        slot_freed = true;
      }
      run.collect_identities(false);
      // Sleep until the earliest task finishes: a port probe, an identity
      // probe or a vendor lane. A freed slot first takes its next probe.
      if (!slot_freed && (!lanes.empty() || run.identities_pending())) run.signal().wait(seen, run.deadline());
    }
  }

  // Probes already in flight are still heard out; their slots stay unfinished.
  for (DiscoveryLane& lane : lanes) run.identify_lane(lane);
  run.collect_identities(true);
  run.collect_vendor_lanes(true);
  // A run with a target stops listening once one printer is located; a whole-LAN run goes on until
  // the lanes are done, the deadline passes or the cap is reached.
  while (run.awaiting_announcements() && now_ms() < run.deadline() &&
         run.located_count() < max_located_printers && (run.located_count() == 0 || target.empty())) {
    std::this_thread::sleep_for(announcement_pause);
    run.collect_vendor_lanes(false);
  }
  report_progress(100);

  DiscoveryResult result;
  // Incomplete means the sweep stopped early, or a whole-LAN run had no hosts to probe; printers
  // may still have been located.
  result.incomplete = (!probes.empty() && !schedule.finished()) || (target.empty() && hosts.empty());
  result.located = run.take_located();
  return result;
}

}  // namespace desktop
