#include "platform/discovery/discovery_port_plan.h"

#include <algorithm>
#include <array>

namespace tessaline::platform {
namespace {

constexpr std::array<std::uint16_t, 7> default_ports{80, 3030, 18910, 7125, 8883, 4408, 4409};
constexpr std::array<std::uint16_t, 12> further_ports{9883, 18088, 21,   22,   443,  554,
                                                      1883, 6000,  8080, 8081, 8554, 9999};

// Both lists in ascending order, to rank the ports that neither list holds.
constexpr std::array<std::uint16_t, 19> listed_ascending = [] {
  std::array<std::uint16_t, 19> all{};
  std::copy(default_ports.begin(), default_ports.end(), all.begin());
  std::copy(further_ports.begin(), further_ports.end(), all.begin() + default_ports.size());
  std::sort(all.begin(), all.end());
  return all;
}();
static_assert(std::adjacent_find(listed_ascending.begin(), listed_ascending.end()) ==
                  listed_ascending.end(),
              "a port may stand in only one list");

constexpr std::size_t listed_count = listed_ascending.size();
constexpr std::size_t every_port_count = 65535;
constexpr std::uint16_t mqtt_port = 1883;
constexpr std::uint32_t explicit_timeout_ms = 1200;

// The rank-th port (1-based) counting upwards from 1 among the unlisted ports.
std::uint16_t unlisted_port(std::size_t rank) {
  std::size_t port = rank;
  for (std::uint16_t listed : listed_ascending) {
    if (listed > port) break;
    ++port;
  }
  return static_cast<std::uint16_t>(port);
}

}  // namespace

DiscoveryProbe DiscoveryPortPlan::known(std::uint16_t p) const {
  const bool survey = mode == 1;
  DiscoveryProbe probe;
  probe.port = p;
  switch (p) {
    case 80: case 4408: case 4409: case 7125:
      probe.http = true;
      break;
    case 3030:
      probe.family = probe_family_sdcp;
      break;
    case 8883:
      probe.family = probe_family_bambu_tls;
      break;
    case 18910:
      probe.family = probe_family_anycubic_info;
      break;
    case 9883: case 18088:
      probe.family = probe_family_anycubic_info;
      probe.unidentifiable = true;
      break;
    case 21: case 22: case 443: case 554: case 1883: case 1884: case 6000: case 8554: case 9999:
      probe.unidentifiable = true;
      break;
    case 8080: case 8081:
      probe.http = survey;
      probe.unidentifiable = !survey;
      break;
    default:
      // A survey of one chosen port tries HTTP on it; otherwise the port is only noted.
      probe.http = survey && explicit_port;
      probe.unidentifiable = !probe.http;
      break;
  }
  return probe;
}

std::size_t DiscoveryPortPlan::count() const {
  const bool survey = mode == 1;
  if (explicit_port && port == mqtt_port) return survey ? 1 : 0;
  if (explicit_port && port != 0) return 1;
  if (!survey) return default_ports.size();
  return explicit_port ? every_port_count : listed_count;
}

DiscoveryProbe DiscoveryPortPlan::at(std::size_t index) const {
  if (index >= count()) return DiscoveryProbe{};
  if (explicit_port && port != 0) {
    DiscoveryProbe probe = known(port);
    probe.timeout_ms = explicit_timeout_ms;
    if (mode == 1) return probe;
    // A chosen port gets the probe of its family, unless no probe could recognise anything there.
    if (port == 1884 || port == 9883 || port == 9999 || port == 18088) return probe;
    probe.unidentifiable = false;
    probe.http = probe.family == probe_family_http;
    return probe;
  }
  if (index < default_ports.size()) return known(default_ports[index]);
  if (index < listed_count) return known(further_ports[index - default_ports.size()]);
  return known(unlisted_port(index - listed_count + 1));
}

}  // namespace tessaline::platform
