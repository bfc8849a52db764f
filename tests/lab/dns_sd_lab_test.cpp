// The DNS-SD lane and the multicast DNS layer under it against real
// responders on a lab LAN: avahi-daemon in printer namespaces (and one in the
// scanner's own namespace, which must change nothing), and the hostile
// responder of lab/sims/mdns_hostile.py with its malformed replies and floods.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/clock/engine_clock.h"
#include "desktop/discovery/advertised_printers.h"
#include "desktop/discovery/dns_sd_classification.h"
#include "desktop/net/ipv4_address.h"
#include "desktop/net/lan_interfaces.h"
#include "desktop/net/mdns/mdns_dns_sd.h"
#include "lab_environment.h"
#include "platform/dns_sd/dns_name.h"
#include "platform/dns_sd/txt_record.h"

namespace {

using desktop::BonjourService;
using desktop::DnsSdError;
using desktop::DnsSdOperationPtr;
using desktop::Endpoint;

std::string printer_address(int index) { return lab::env(("LAB_PRINTER_" + std::to_string(index)).c_str()); }

std::uint32_t lan_index() {
  const std::vector<desktop::LanInterface> lans = desktop::lan_interfaces();
  return lans.empty() ? 0 : lans.front().index;
}

// Hands the operation's answers to its callback for `milliseconds`.
void run_for(desktop::DnsSdOperation& operation, std::uint64_t milliseconds) {
  const std::uint64_t deadline = desktop::now_ms() + milliseconds;
  for (std::uint64_t now = desktop::now_ms(); now < deadline; now = desktop::now_ms()) {
    pollfd entry{operation.descriptor(), POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(deadline - now)) <= 0) break;
    ASSERT_EQ(operation.process_result(), DnsSdError::none);
  }
}

std::size_t count_at(const std::vector<Endpoint>& endpoints, const std::string& address) {
  return static_cast<std::size_t>(std::count_if(endpoints.begin(), endpoints.end(),
                                                [&](const Endpoint& e) { return e.address == address; }));
}

// The engine's layer, with every call and every operation's end noted.
class NotingLayer : public desktop::DnsSdLayer {
 public:
  NotingLayer() : inner_(desktop::lan_interfaces()) {}
  std::vector<std::string> calls;

  DnsSdError query_record(DnsSdOperationPtr& operation, std::uint32_t flags, std::uint32_t interface,
                          const std::string& name, std::uint16_t type, std::uint16_t klass,
                          desktop::DnsSdRecordCallback callback) override {
    calls.push_back("query");
    return noted(operation, inner_.query_record(operation, flags, interface, name, type, klass, std::move(callback)));
  }
  DnsSdError browse(DnsSdOperationPtr& operation, std::uint32_t flags, std::uint32_t interface,
                    const std::string& type, const std::string& domain, desktop::DnsSdBrowseCallback callback) override {
    calls.push_back("browse " + type);
    return noted(operation, inner_.browse(operation, flags, interface, type, domain, std::move(callback)));
  }
  DnsSdError resolve(DnsSdOperationPtr& operation, std::uint32_t flags, std::uint32_t interface,
                     const std::string& name, const std::string& type, const std::string& domain,
                     desktop::DnsSdResolveCallback callback) override {
    calls.push_back("resolve " + name);
    return noted(operation, inner_.resolve(operation, flags, interface, name, type, domain, std::move(callback)));
  }
  DnsSdError address_info(DnsSdOperationPtr& operation, std::uint32_t flags, std::uint32_t interface,
                          std::uint32_t protocol, const std::string& host,
                          desktop::DnsSdAddressCallback callback) override {
    calls.push_back("address " + host);
    return noted(operation, inner_.address_info(operation, flags, interface, protocol, host, std::move(callback)));
  }

  // The browses of each stage that browsed, in order.
  std::vector<std::size_t> browse_runs() const {
    std::vector<std::size_t> runs;
    bool in_run = false;
    for (const std::string& call : calls) {
      const bool browse = call.rfind("browse ", 0) == 0;
      if (browse && !in_run) runs.push_back(0);
      if (browse) ++runs.back();
      in_run = browse || (in_run && call != "end");
    }
    return runs;
  }

 private:
  class Noted : public desktop::DnsSdOperation {
   public:
    Noted(DnsSdOperationPtr inner, std::vector<std::string>& calls) : inner_(std::move(inner)), calls_(calls) {}
    ~Noted() override { calls_.push_back("end"); }
    int descriptor() const override { return inner_->descriptor(); }
    DnsSdError process_result() override { return inner_->process_result(); }

   private:
    DnsSdOperationPtr inner_;
    std::vector<std::string>& calls_;
  };

  DnsSdError noted(DnsSdOperationPtr& operation, DnsSdError error) {
    if (operation) operation = std::make_unique<Noted>(std::move(operation), calls);
    return error;
  }

  desktop::MdnsDnsSd inner_;
};

// Short stages: the lab answers within milliseconds.
desktop::DnsSdLaneHooks quick() {
  desktop::DnsSdLaneHooks hooks;
  hooks.times = {600, 300, 400, 400, 400};
  return hooks;
}

// The floods count what each stage found, so their hundreds of answers get
// the stage times of a real scan: on a busy machine the short ones above
// lose answers of the flooding peer, and a later batch runs.
desktop::DnsSdLaneHooks flood_times() { return desktop::DnsSdLaneHooks{}; }

// p0: avahi advertising a Moonraker, an IPP 3D printer, a Creality K1 (UDP)
// and a Snapmaker U1; p1: avahi advertising an office printer; the scanner's
// own avahi advertising a Moonraker of its own.
TEST(DnsSdLab, LayerAsksAvahiEachQuestionOnce) {
  desktop::MdnsDnsSd layer(desktop::lan_interfaces());
  const std::uint32_t index = lan_index();
  ASSERT_NE(index, 0u);

  std::vector<std::string> types;
  DnsSdOperationPtr operation;
  ASSERT_EQ(layer.query_record(operation, desktop::dns_sd_flag_force_multicast, index,
                               "_services._dns-sd._udp.local.", 12, 1,
                               [&](const desktop::DnsSdRecordReply& reply) {
                                 EXPECT_EQ(reply.flags, desktop::dns_sd_flag_add);
                                 EXPECT_EQ(reply.interface, index);
                                 types.push_back(tessaline::platform::dns_name_text(reply.data));
                               }),
            DnsSdError::none);
  run_for(*operation, 1000);
  std::sort(types.begin(), types.end());
  // Both printers' types, the shared one reported once; not the scanner's own.
  EXPECT_EQ(types, (std::vector<std::string>{"_creality-k1._udp.local.", "_ipp._tcp.local.", "_moonraker._tcp.local.",
                                             "_snapmaker._tcp.local."}));

  std::vector<desktop::DnsSdBrowseReply> instances;
  ASSERT_EQ(layer.browse(operation, 0, index, "_ipp._tcp", "local.",
                         [&](const desktop::DnsSdBrowseReply& reply) { instances.push_back(reply); }),
            DnsSdError::none);
  run_for(*operation, 1000);
  ASSERT_EQ(instances.size(), 2u);
  std::sort(instances.begin(), instances.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  EXPECT_EQ(instances[0].name, "Lab 3D");
  EXPECT_EQ(instances[0].type, "_ipp._tcp.");
  EXPECT_EQ(instances[0].domain, "local.");
  EXPECT_EQ(instances[1].name, "Office Laser");

  std::vector<desktop::DnsSdResolveReply> resolved;
  ASSERT_EQ(layer.resolve(operation, 0, index, "Lab 3D", "_ipp._tcp.", "local.",
                          [&](const desktop::DnsSdResolveReply& reply) { resolved.push_back(reply); }),
            DnsSdError::none);
  run_for(*operation, 1000);
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].host_target, "lab-moon.local.");
  EXPECT_EQ(resolved[0].port, 631);
  EXPECT_EQ(tessaline::platform::txt_value(resolved[0].txt, "pdl").value_or(""), "application/pdf,model/3mf");

  std::vector<std::string> addresses;
  ASSERT_EQ(layer.address_info(operation, desktop::dns_sd_flag_force_multicast, index, desktop::dns_sd_protocol_ipv4,
                               resolved[0].host_target,
                               [&](const desktop::DnsSdAddressReply& reply) {
                                 addresses.push_back(desktop::format_ipv4(reply.address));
                               }),
            DnsSdError::none);
  run_for(*operation, 1000);
  EXPECT_EQ(addresses, std::vector<std::string>{printer_address(0)});

  // The scanner's own avahi publishes its host; a lookup of it goes unanswered.
  addresses.clear();
  ASSERT_EQ(layer.address_info(operation, 0, index, desktop::dns_sd_protocol_ipv4, "lab-scanner.local.",
                               [&](const desktop::DnsSdAddressReply& reply) {
                                 addresses.push_back(desktop::format_ipv4(reply.address));
                               }),
            DnsSdError::none);
  run_for(*operation, 1000);
  EXPECT_TRUE(addresses.empty());
}

TEST(DnsSdLab, LaneFindsThePrintersAdvertisedBesideAvahi) {
  NotingLayer layer;
  const std::uint64_t started = desktop::now_ms();
  const std::vector<Endpoint> found = desktop::advertised_printers(layer, desktop::DnsSdLaneHooks{});
  const std::uint64_t took = desktop::now_ms() - started;
  // One batch of other types (_ipp._tcp): 3.2 + 2.2 + 1.2 + 1.2 + (1.4 + 1.2 + 1.2) s.
  const std::uint64_t stage_sum = 7800 + 3800;
  std::cout << "DNS-SD lane: " << took << " ms against a stage sum of " << stage_sum << " ms" << std::endl;
  EXPECT_GE(took + 50, stage_sum);
  EXPECT_LE(took, stage_sum + 500);
  EXPECT_EQ(layer.browse_runs(), (std::vector<std::size_t>{6, 1, 1}));

  const std::string p0 = printer_address(0);
  ASSERT_EQ(found.size(), 4u);
  for (const Endpoint& endpoint : found) EXPECT_EQ(endpoint.address, p0);
  const auto of_kind = [&](BonjourService kind) {
    return *std::find_if(found.begin(), found.end(), [&](const Endpoint& e) { return e.kind == kind; });
  };
  EXPECT_EQ(of_kind(BonjourService::Plain).port, 7125);
  EXPECT_EQ(of_kind(BonjourService::Plain).protocol, tessaline::core::PrinterProtocol::moonraker);
  EXPECT_EQ(of_kind(BonjourService::Snapmaker).model, "U1");
  EXPECT_EQ(of_kind(BonjourService::Snapmaker).firmware_version, "v1.2.3");
  EXPECT_EQ(of_kind(BonjourService::CrealityUdp).model, "K1 Max");
  EXPECT_EQ(of_kind(BonjourService::CrealityUdp).port, 8899);
  EXPECT_STREQ(of_kind(BonjourService::OtherTcp).evidence, desktop::evidence_pdl_model_3mf);
  // The office printer has no printer evidence: resolved, never looked up.
  EXPECT_EQ(std::count(layer.calls.begin(), layer.calls.end(), "resolve Office Laser"), 1);
  EXPECT_EQ(std::count(layer.calls.begin(), layer.calls.end(), "address lab-office.local."), 0);
}

// p0 answers properly; every other printer answers in one hostile way.
TEST(DnsSdLab, HostileRepliesYieldNothing) {
  const std::uint64_t started = desktop::now_ms();
  const desktop::DnsSdLaneHooks hooks = quick();
  NotingLayer layer;
  const std::vector<Endpoint> found = desktop::advertised_printers(layer, hooks);
  const std::uint64_t took = desktop::now_ms() - started;
  const std::uint64_t stage_sum = 600 + 300 + 400 + 400 + (400 + 400 + 400);
  EXPECT_LE(took, stage_sum + 500);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(count_at(found, printer_address(0)), 2u);
  EXPECT_EQ(found[0].port, 7125);
  EXPECT_EQ(found[1].port, 631);
  EXPECT_STREQ(found[1].evidence, desktop::evidence_pdl_model_3mf);
}

TEST(DnsSdLab, TypeFloodStopsAtTwentyFourEndpoints) {
  NotingLayer layer;
  const std::vector<Endpoint> found = desktop::advertised_printers(layer, flood_times());
  // 300 types: the first 16 in one batch, 16 more, and then the second list is full.
  EXPECT_EQ(layer.browse_runs(), (std::vector<std::size_t>{6, 16, 16}));
  ASSERT_EQ(found.size(), 25u);  // the Moonraker, then 24 flood services
  EXPECT_EQ(found[0].port, 7125);
  std::vector<std::uint16_t> ports;
  for (std::size_t index = 1; index < found.size(); ++index) {
    EXPECT_EQ(found[index].kind, BonjourService::OtherTcp);
    ports.push_back(found[index].port);
  }
  std::sort(ports.begin(), ports.end());
  // The first two batches' types in order: _flood-000 to _flood-023.
  EXPECT_EQ(ports.front(), 9000);
  EXPECT_EQ(ports.back(), 9023);
  EXPECT_EQ(std::unique(ports.begin(), ports.end()), ports.end());
}

TEST(DnsSdLab, InstanceFloodKeepsFourPerType) {
  NotingLayer layer;
  const std::vector<Endpoint> found = desktop::advertised_printers(layer, flood_times());
  EXPECT_EQ(std::count_if(layer.calls.begin(), layer.calls.end(),
                          [](const std::string& call) { return call.rfind("resolve Flood Printer", 0) == 0; }),
            4);
  ASSERT_EQ(found.size(), 5u);
  EXPECT_EQ(found[0].port, 7125);
  for (std::size_t index = 1; index < found.size(); ++index) EXPECT_EQ(found[index].kind, BonjourService::OtherTcp);
}

TEST(DnsSdLab, AddressFloodFillsEachListToTwentyFour) {
  NotingLayer layer;
  const std::vector<Endpoint> found = desktop::advertised_printers(layer, flood_times());
  ASSERT_EQ(found.size(), 48u);
  EXPECT_TRUE(std::all_of(found.begin(), found.begin() + 24, [](const Endpoint& e) { return e.port == 7125; }));
  EXPECT_TRUE(std::all_of(found.begin() + 24, found.end(), [](const Endpoint& e) { return e.port == 631; }));
  EXPECT_EQ(found[0].address, printer_address(0));
  EXPECT_EQ(count_at(found, printer_address(0)), 2u);
}

}  // namespace
