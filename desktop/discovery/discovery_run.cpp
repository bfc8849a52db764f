/*
 * Collects what the discovery lanes and probes find and prints it as status lines. start_lanes
 * launches the lanes, collect_vendor_lanes takes their results, and identify_lane queues an
 * identity probe for a port that answered, which collect_identities runs and reports. These paths
 * meet in report_located, which numbers the printers, prints FOUND lines and fills the located
 * list. Tasks share one signal that wakes a blocking collection, and the deadline keeps new
 * identity probes from starting but does not stop those already running.
 */
#include "desktop/discovery/discovery_run.h"

#include <cjson/cJSON.h>

#include <memory>

#include "core/json/json_tree.h"
#include "desktop/clock/engine_clock.h"
#include "desktop/lines/status_lines.h"
#include "platform/discovery/discovery_port_plan.h"
#include "platform/printers/anycubic/anycubic_discovery.h"
#include "platform/printers/families.h"

namespace desktop {
namespace {

using tessaline::core::PrinterProtocol;
namespace plan = tessaline::platform;

constexpr std::size_t found_text_cap = 96;
constexpr std::uint16_t mqtt_port = 1883;
constexpr std::uint16_t bambu_mqtt_port = 8883;
// How long a blocking collection sleeps before it looks again; a finishing
// task ends the sleep at once, so this only bounds the wait.
constexpr std::uint64_t identity_recheck_ms = 1000;

// A lane result is taken once: when blocking, or as soon as it is ready.
template <typename T>
bool take_now(std::future<T>& future, bool blocking) {
  // The future is invalid when its lane was never started, and again once get() has taken the
  // result, so repeated collections skip it.
  if (!future.valid()) return false;
  return blocking || ready_now(future);
}

bool add_members(cJSON* object, const Endpoint& endpoint) {
  return cJSON_AddStringToObject(object, "address", endpoint.address.c_str()) != nullptr &&
         cJSON_AddNumberToObject(object, "port", endpoint.port) != nullptr;
}

// The BONJOUR line a fixed-protocol service type calls for: the hinted
// protocol's family names its brand or its evidence, or asks for no line.
void hinted_bonjour_line(const Endpoint& endpoint) {
  if (!endpoint.protocol) return;
  const tessaline::platform::PrinterFamily& family = tessaline::platform::printer_family(*endpoint.protocol);
  if (family.advertised_brand != nullptr || family.advertised_evidence != nullptr) {
    bonjour_line(endpoint, family.advertised_brand, family.advertised_evidence);
  }
}

}  // namespace

// Blanks a printer's text when it is over 96 bytes or repeats the address or serial. The match is
// on plain substrings, so with serial A12 the text Kobra A123 is blanked too.
std::string found_text(const Endpoint& endpoint, const tessaline::platform::PrinterDiscoveryIdentity& identity,
                       const std::string& text) {
  if (text.size() > found_text_cap) return {};
  // An empty string is found in every text, so without the emptiness checks a printer with no
  // serial would lose its model and brand.
  if (!endpoint.address.empty() && text.find(endpoint.address) != std::string::npos) return {};
  if (!identity.serial.empty() && text.find(identity.serial) != std::string::npos) return {};
  return text;
}

// Builds the whole object before printing: once a member cannot be added, ok stays false and no
// partial line goes out. A null brand or evidence is simply left out.
void bonjour_line(const Endpoint& endpoint, const char* brand, const char* evidence) {
  tessaline::core::JsonTree object(cJSON_CreateObject());
  if (!object) return;
  cJSON* o = object.get();
  const bool udp = endpoint.kind == BonjourService::CrealityUdp || endpoint.kind == BonjourService::OtherUdp;
  bool ok = (brand == nullptr || cJSON_AddStringToObject(o, "brand", brand) != nullptr) &&
            (evidence == nullptr || cJSON_AddStringToObject(o, "evidence", evidence) != nullptr) &&
            cJSON_AddStringToObject(o, "transport", udp ? "udp" : "tcp") != nullptr &&
            add_members(o, endpoint);
  if (ok && !endpoint.model.empty()) ok = cJSON_AddStringToObject(o, "model", endpoint.model.c_str()) != nullptr;
  if (ok && !endpoint.firmware_version.empty()) {
    ok = cJSON_AddStringToObject(o, "firmware_version", endpoint.firmware_version.c_str()) != nullptr;
  }
  if (ok && endpoint.kind == BonjourService::Snapmaker && endpoint.model == "U1") {
    ok = cJSON_AddStringToObject(o, "service", "mqtt") != nullptr;
  }
  if (ok) json_status("BONJOUR", o);
}

// The evidence must be a JSON object; the address and port are added to it, and anything else
// prints nothing.
void sdcp_probe_line(const Endpoint& endpoint, const std::string& evidence) {
  if (evidence.empty()) return;
  tessaline::core::JsonTree object(cJSON_ParseWithLength(evidence.data(), evidence.size()));
  if (!object || !cJSON_IsObject(object.get())) return;
  if (add_members(object.get(), endpoint)) json_status("SDCP_PROBE", object.get());
}

DiscoveryRun::DiscoveryRun(std::string target, std::uint64_t deadline_ms, DiscoveryServices services)
    : target_(std::move(target)), deadline_ms_(deadline_ms), services_(std::move(services)) {}

// Port 0 starts every lane the services offer; a given port starts just the lane that belongs to
// it. For example, 18910 starts the Anycubic lane alone, and 80 starts none.
void DiscoveryRun::start_lanes(std::uint16_t port) {
  // Each lane gets a thread of its own at once, never a deferred call.
  if ((port == 0 || port == mqtt_port) && services_.cc2_lane) {
    cc2_rows_ = start_task(signal_, [lane = services_.cc2_lane, target = target_] { return lane(target); });
  }
  if ((port == 0 || port == anycubic_info_port) && services_.anycubic_lane) {
    anycubic_search_ = start_task(signal_, [lane = services_.anycubic_lane, target = target_] { return lane(target); });
  }
  // The Bambu listener has no thread: collect_vendor_lanes polls it.
  if ((port == 0 || port == bambu_mqtt_port) && services_.bambu_listener) bambu_ = services_.bambu_listener(target_);
  if (port == 0 && services_.dns_sd_lane) {
    // This lane is not told the target, so collect_dns_sd filters its endpoints by address
    // afterwards.
    dns_sd_endpoints_ = start_task(signal_, services_.dns_sd_lane);
  }
}

// Turns one report into a FOUND line and, for a printer not seen before, a located record. With
// two records held, a new printer gets id 3; a second source that reports it finds index 2, prints
// id 3 again and appends nothing.
void DiscoveryRun::report_located(const Endpoint& endpoint, std::optional<Identity> identity,
                                  const char* source, bool credentials_hint,
                                  std::string network_identity) {
  if (!identity || source == nullptr) return;
  std::size_t index = 0;
  while (index < located_.size() && !same_printer(located_[index], endpoint, identity->protocol)) ++index;
  const bool fresh = index == located_.size();
  // A full list turns away new printers only; known ones can still gain FOUND lines from other
  // sources.
  if (fresh && located_.size() >= max_located_printers) return;

  const auto printer_id = static_cast<std::uint32_t>(index + 1);
  // The pair of id and source is recorded on first use, so a printer that keeps announcing itself
  // is printed once per source.
  if (!found_lines_.emplace(printer_id, source).second) return;
  status_line("FOUND", printer_id, identity->protocol, endpoint, found_text(endpoint, *identity, identity->model),
              found_text(endpoint, *identity, identity->brand), source, identity->control_mode);

  // Later reports of a known printer add a FOUND line and nothing else.
  if (!fresh) return;
  Located located;
  located.endpoint = endpoint;
  located.identity = std::move(*identity);
  located.credentials_hint = credentials_hint;
  located.network_identity = std::move(network_identity);
  located_.push_back(std::move(located));
}

void DiscoveryRun::identify_lane(DiscoveryLane& lane) {
  // Taking the result waits for it if it is not there yet; a port that did not answer queues
  // nothing.
  if (!lane.reachable.result.valid() || !lane.reachable.result.get()) return;
  if (now_ms() >= deadline_ms_) return;
  std::optional<PendingIdentity> pending = identity_probe(lane.endpoint, lane.family);
  if (!pending) return;
  identities_.push_back(std::move(*pending));
  start_identities();
}

// Chooses the probe for a port's family without running it. Each closure holds copies of the
// service and of the endpoint or address, so it does not depend on the lane that asked. An empty
// result means there is nothing to run: the service is absent or the printer is already known.
std::optional<DiscoveryRun::PendingIdentity> DiscoveryRun::identity_probe(const Endpoint& endpoint,
                                                                          std::uint8_t family) const {
  PendingIdentity pending;
  pending.endpoint = endpoint;
  pending.family = family;
  switch (family) {
    case plan::probe_family_bambu_tls: {
      for (const Located& located : located_) {
        // An announcement already said who this is; no TLS handshake needed.
        if (located.endpoint.address == endpoint.address &&
            located.identity.protocol == PrinterProtocol::bambu_lan) {
          return std::nullopt;
        }
      }
      if (!services_.bambu_certificate) return std::nullopt;
      pending.source = discovery_source::bambu_tls_identity;
      pending.probe = [probe = services_.bambu_certificate, address = endpoint.address] {
        return IdentityOutcome{probe(address), {}, {}};
      };
      return pending;
    }
    case plan::probe_family_anycubic_info:
      if (!services_.anycubic_info) return std::nullopt;
      pending.source = discovery_source::anycubic_info;
      pending.probe = [probe = services_.anycubic_info, endpoint] { return IdentityOutcome{probe(endpoint), {}, {}}; };
      return pending;
    case plan::probe_family_sdcp:
      if (!services_.sdcp_identity) return std::nullopt;
      pending.source = discovery_source::sdcp_websocket_identity;
      pending.probe = [probe = services_.sdcp_identity, endpoint] {
        IdentityOutcome outcome;
        outcome.identity = probe(endpoint, outcome.message_id, outcome.evidence);
        return outcome;
      };
      return pending;
    default:
      if (!services_.http_identity) return std::nullopt;
      pending.source = discovery_source::http_port_identity;
      pending.probe = [probe = services_.http_identity, endpoint] { return IdentityOutcome{probe(endpoint), {}, {}}; };
      return pending;
  }
}

// Starts queued probes from the front until max_identity_probes are running. Started entries
// therefore always precede queued ones, and the running count is complete before the first queued
// entry is reached.
void DiscoveryRun::start_identities() {
  std::size_t running = 0;
  for (auto pending = identities_.begin(); pending != identities_.end();) {
    if (pending->task.result.valid()) {
      if (!ready_now(pending->task.result)) ++running;
      ++pending;
      continue;
    }
    if (running >= max_identity_probes) return;
    // Past the budget a queued probe never starts; it reports nothing.
    if (now_ms() >= deadline_ms_) {
      pending = identities_.erase(pending);
      continue;
    }
    pending->task = start_task(signal_, std::move(pending->probe));
    ++running;
    ++pending;
  }
}

// Reports finished probes in queue order, so a slow one at the front holds back those behind it. A
// blocking call returns once the queue is empty; a non-blocking one leaves behind whatever is not
// ready.
void DiscoveryRun::collect_identities(bool blocking) {
  for (;;) {
    // Read before the queue is checked, so that a task finishing between that check and the wait
    // has already changed the count and is not slept through.
    const std::uint64_t seen = signal_.finished();
    start_identities();
    while (!identities_.empty() && ready_now(identities_.front().task.result)) {
      report_identity(identities_.front());
      identities_.pop_front();
      // Fills the freed slot, and gets the new front started before the loop asks whether it is
      // ready.
      start_identities();
    }
    if (!blocking || identities_.empty()) return;
    signal_.wait(seen, now_ms() + identity_recheck_ms);
  }
}

void DiscoveryRun::report_identity(PendingIdentity& pending) {
  IdentityOutcome outcome = pending.task.result.get();
  // The SDCP probe's evidence is printed whether or not it recognised a
  // printer, and before that printer's FOUND line.
  if (pending.family == plan::probe_family_sdcp) sdcp_probe_line(pending.endpoint, outcome.evidence);
  report_located(pending.endpoint, std::move(outcome.identity), pending.source, false,
                 std::move(outcome.message_id));
}

// The Bambu listener is polled on every call and never waited for, even in a blocking one. The
// other lanes' results are each taken once, in a fixed order.
void DiscoveryRun::collect_vendor_lanes(bool blocking) {
  if (bambu_) {
    for (BambuPeer& peer : bambu_->poll()) {
      Endpoint endpoint;
      endpoint.address = peer.address;
      endpoint.port = bambu_mqtt_port;
      report_located(endpoint, std::move(peer.identity), discovery_source::bambu_announcement, false, {});
    }
  }
  if (take_now(cc2_rows_.result, blocking)) {
    std::vector<VendorPrinter> rows = cc2_rows_.result.get();
    const char* source = target_.empty() ? discovery_source::cc2_udp_broadcast : discovery_source::cc2_udp_target;
    for (VendorPrinter& row : rows) {
      report_located(row.endpoint, std::move(row.identity), source, row.credentials_hint, {});
    }
  }
  if (take_now(anycubic_search_.result, blocking)) collect_anycubic(anycubic_search_.result.get());
  if (take_now(dns_sd_endpoints_.result, blocking)) collect_dns_sd(dns_sd_endpoints_.result.get());
}

bool DiscoveryRun::awaiting_announcements() const {
  return bambu_ && bambu_->awaiting_announcement();
}

void DiscoveryRun::collect_anycubic(AnycubicSearch search) {
  tessaline::core::JsonTree summary = tessaline::platform::anycubic_ssdp_json(search.summary);
  if (summary) {
    bool ok = true;
    if (search.direct_candidate) {
      cJSON* direct = cJSON_AddObjectToObject(summary.get(), "direct_probe");
      ok = direct != nullptr && cJSON_AddStringToObject(direct, "outcome", search.direct_candidate->outcome) != nullptr &&
           (search.direct_candidate->http_status == 0 ||
            cJSON_AddNumberToObject(direct, "http_status", search.direct_candidate->http_status) != nullptr);
    }
    if (ok) json_status("ANYCUBIC_SSDP", summary.get());
  }
  // The direct answer goes before the search's rows, so a printer found both ways is recorded from
  // the direct one, unless an earlier report located it; the search then adds just a FOUND line.
  if (search.direct_identity) {
    Endpoint endpoint;
    endpoint.address = target_;
    endpoint.port = anycubic_info_port;
    report_located(endpoint, std::move(search.direct_identity), discovery_source::anycubic_info, true, {});
  }
  for (VendorPrinter& row : search.printers) {
    report_located(row.endpoint, std::move(row.identity), discovery_source::anycubic_ssdp_info, row.credentials_hint,
                   {});
  }
}

// Prints what was advertised; just the plain kind and the default branch go on to an identity
// probe. Those probes run here on the calling thread, one after another, so a slow host delays the
// endpoints after it.
void DiscoveryRun::collect_dns_sd(const std::vector<Endpoint>& endpoints) {
  for (const Endpoint& endpoint : endpoints) {
    if (!target_.empty() && endpoint.address != target_) continue;
    switch (endpoint.kind) {
      case BonjourService::Snapmaker:
        bonjour_line(endpoint, "Snapmaker", nullptr);
        break;
      case BonjourService::Ipps3d:
        bonjour_line(endpoint, nullptr, "ipps_3d_service");
        break;
      case BonjourService::OtherTcp:
      case BonjourService::OtherUdp:
        if (endpoint.evidence != nullptr) bonjour_line(endpoint, nullptr, endpoint.evidence);
        break;
      case BonjourService::Plain:
        hinted_bonjour_line(endpoint);
        identify_advertised(endpoint);
        break;
      case BonjourService::CrealityUdp:
        bonjour_line(endpoint, "Creality", nullptr);
        break;
      default:
        // Creality's TCP type, and any kind this build does not know, may
        // also carry a protocol of their own.
        bonjour_line(endpoint, "Creality", nullptr);
        hinted_bonjour_line(endpoint);
        identify_advertised(endpoint);
        break;
    }
  }
}

// The budget is checked before each probe; one already begun may run past it.
void DiscoveryRun::identify_advertised(const Endpoint& endpoint) {
  if (now_ms() >= deadline_ms_) return;
  // The advertised port is replaced by 18910, where the printer's configuration is served, and the
  // origin is not recorded.
  if (endpoint.protocol == PrinterProtocol::anycubic_kobra_signed) {
    if (!services_.anycubic_info) return;
    Endpoint info;
    info.address = endpoint.address;
    info.port = anycubic_info_port;
    report_located(info, services_.anycubic_info(info), discovery_source::bonjour_anycubic_info, false, {});
    return;
  }
  // An origin is probed once, unless the advertisement names a protocol:
  // then the probe runs with that hint even for an origin seen before.
  if (!dns_sd_origins_.insert(endpoint.origin()).second && !endpoint.protocol) return;
  if (!services_.http_identity) return;
  // A repeat probe that finds the same printer prints nothing new, since report_located has this
  // source recorded for it already.
  report_located(endpoint, services_.http_identity(endpoint), discovery_source::bonjour_http_identity, false, {});
}

}  // namespace desktop
