#pragma once
// Everything a discovery run asks of the network: the printer LAN, TCP
// reachability, the identity probe of each probe family and the vendor
// lanes. The defaults are the engine's own; tests put scripted ones in.
// An empty probe recognises nothing and an empty lane is never started.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/discovery/anycubic_ssdp_lane.h"
#include "desktop/discovery/bambu_discovery.h"
#include "desktop/net/endpoint.h"
#include "desktop/discovery/http_identity.h"
#include "desktop/net/local_subnet.h"
#include "desktop/discovery/printer_port_reachable.h"
#include "desktop/discovery/vendor_printer.h"
#include "platform/discovery/discovery_identity.h"

namespace desktop {

struct DiscoveryServices {
  using Identity = tessaline::platform::PrinterDiscoveryIdentity;

  // The LAN whose hosts are probed when no target is given.
  std::function<std::optional<LocalSubnet>()> printer_lan = default_printer_lan;
  // One TCP connect with a time-out; runs on a thread of its own.
  std::function<bool(const Endpoint&, std::uint32_t timeout_ms)> port_reachable =
      printer_port_reachable;

  // Identity probes of a port that answered, and of DNS-SD endpoints.
  std::function<std::optional<Identity>(const Endpoint&)> http_identity = identify;
  // SDCP WebSocket probe on port 3030: desktop::sdcp_identity plugs in here
  // (fills the printer's message id and the SDCP_PROBE evidence JSON).
  std::function<std::optional<Identity>(const Endpoint&, std::string& message_id,
                                        std::string& evidence)>
      sdcp_identity;
  // Bambu certificate probe of port 8883: desktop::bambu_certificate_probe plugs in here.
  std::function<std::optional<Identity>(const std::string& address)> bambu_certificate;
  // Anycubic "/info" probe of port 18910: desktop::anycubic_info plugs in here.
  std::function<std::optional<Identity>(const Endpoint&)> anycubic_info;

  // Vendor lanes, each run as a task on a thread of its own.
  // Elegoo CC2 UDP lane: desktop::discover_cc2 plugs in here.
  std::function<std::vector<VendorPrinter>(const std::string& target)> cc2_lane;
  // Bambu SSDP listener for the run's target (empty: the whole LAN); no
  // thread of its own, the driver polls it: desktop::BambuDiscovery plugs in here.
  std::function<std::unique_ptr<BambuListener>(const std::string& target)> bambu_listener;
  // Anycubic SSDP lane: desktop::discover_anycubic_ssdp plugs in here.
  std::function<AnycubicSearch(const std::string& target)> anycubic_lane;
  // DNS-SD lane: desktop::advertised_printers plugs in here.
  std::function<std::vector<Endpoint>()> dns_sd_lane;
};

}  // namespace desktop
