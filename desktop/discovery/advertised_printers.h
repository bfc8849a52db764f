#pragma once
// The DNS-SD lane of discovery. On every LAN interface it asks which service
// types exist, browses the printer service types, the Creality types and, in
// batches, every other type that may be a printer, resolves each instance to
// host, port and TXT record, looks up the host's IPv4 addresses and returns
// one endpoint per usable address. It runs on a thread of its own, never
// fails, and takes at most 7.8 s plus 3.8 s per batch of other types.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/net/endpoint.h"
#include "desktop/net/lan_interfaces.h"
#include "desktop/net/mdns/dns_sd.h"

namespace desktop {

// Service types learned by enumeration, per interface index, stored in
// lower case without the final dot ("_ipp._tcp.local").
struct BonjourTypes {
  static constexpr std::size_t creality_max = 24;
  static constexpr std::size_t others_max = 256;

  std::set<std::pair<std::uint32_t, std::string>> creality;
  std::set<std::pair<std::uint32_t, std::string>> others;

  // Classifies and stores one enumerated type; what fits neither set, or a
  // fixed printer type, is left out.
  void add(std::uint32_t interface, std::string_view type);
};

// How long each stage listens, in milliseconds.
struct DnsSdStageTimes {
  std::uint64_t types_ms = 3200;     // enumeration and the fixed types
  std::uint64_t creality_ms = 2200;  // the Creality types
  std::uint64_t resolve_ms = 1200;
  std::uint64_t address_ms = 1200;
  std::uint64_t batch_ms = 1400;  // one batch of other types
};

// What the lane asks of the machine besides DNS-SD; tests put their own in.
struct DnsSdLaneHooks {
  std::function<std::vector<LanInterface>()> interfaces = lan_interfaces;
  std::function<bool(std::string_view address)> local_peer;  // empty: desktop::local_peer
  DnsSdStageTimes times;
};

// The lane over the engine's multicast DNS layer.
std::vector<Endpoint> advertised_printers();

// The lane over any DNS-SD layer.
std::vector<Endpoint> advertised_printers(DnsSdLayer& layer, const DnsSdLaneHooks& hooks);

}  // namespace desktop
