/*
 * Runs the advertised-printer search against a scripted DNS-SD layer, so that its calls and its
 * resulting endpoints can be checked without a network. A World holds the answers; ScriptedDnsSd
 * logs a call and hands back a ScriptedOperation whose descriptor is readable at once, and the
 * answers reach the callback when that operation is processed. Data runs from enumeration and
 * browse through resolve to address lookup. The layer must outlive the operations it made, since
 * they hold a pointer to it. The last test checks the sorting of service types directly.
 */
#include "desktop/discovery/advertised_printers.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/discovery/dns_sd_classification.h"
#include "desktop/net/ipv4_address.h"
#include "desktop/net/scoped_fd.h"
#include "platform/dns_sd/dns_name.h"

namespace {

using desktop::BonjourService;
using desktop::DnsSdError;
using desktop::DnsSdOperationPtr;
using desktop::Endpoint;
using tessaline::core::PrinterProtocol;

// One advertised service, as a resolve reports it. The default TXT is a single zero byte, which is
// how DNS writes a record without strings; that is not the same as an empty std::string.
struct Instance {
  std::string name;
  std::string host = "printer.local.";
  std::uint16_t port = 80;
  std::string txt = std::string(1, '\0');
};

// What the scripted network advertises. Types are enumeration answers (PTR
// data as it arrives, wire form); instances answer a browse of (interface,
// type); hosts answer an address lookup with their addresses.
struct World {
  // Keyed by interface index. The lookups use operator[], so an absent key yields an empty list
  // and the operation delivers nothing.
  std::map<std::uint32_t, std::vector<std::string>> types;
  std::map<std::pair<std::uint32_t, std::string>, std::vector<Instance>> instances;
  std::map<std::string, std::vector<std::uint32_t>> addresses;
  std::uint32_t answer_interface = 0;  // nonzero: every answer claims this interface
};

// An operation whose descriptor is readable at once; processing it hands
// over its scripted answers, once.
class ScriptedOperation : public desktop::DnsSdOperation {
 public:
  // Starting the eventfd at 1 makes it readable before anything is written, so a poll returns
  // immediately. Nonblocking mode lets a second read fail instead of hanging.
  ScriptedOperation(std::function<void()> deliver, std::function<void()> ended)
      : fd_(eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC)), deliver_(std::move(deliver)), ended_(std::move(ended)) {}
  // Runs at deallocation whether or not the answers were delivered. The hook writes to the layer's
  // call log, so the layer must still exist.
  ~ScriptedOperation() override { ended_(); }
  int descriptor() const override { return fd_.get(); }
  // The read resets the counter to zero, so the descriptor stops being readable after the first
  // call. A further call fails to read and returns without delivering, still reporting no error.
  DnsSdError process_result() override {
    std::uint64_t count = 0;
    if (read(fd_.get(), &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return DnsSdError::none;
    // The function leaves the member before it runs, so it cannot be delivered twice. As a
    // temporary it also stays alive if the callback destroys this operation.
    if (deliver_) std::exchange(deliver_, nullptr)();
    return DnsSdError::none;
  }

 private:
  desktop::ScopedFd fd_;
  std::function<void()> deliver_;
  std::function<void()> ended_;
};

class ScriptedDnsSd : public desktop::DnsSdLayer {
 public:
  // Takes its own copy of the World, so changes a test makes to its variable afterwards have no
  // effect on the answers.
  explicit ScriptedDnsSd(World world) : world_(std::move(world)) {}

  // Every call, in order: "query 2", "browse 2 _ipp._tcp", "resolve 2 Name",
  // "address 2 host.local.", and "end" when an operation is deallocated.
  std::vector<std::string> calls;

  // Type 12 is PTR and class 1 is IN, as service enumeration needs. The expectations run inside
  // the call, so a wrong argument fails whichever test caused it.
  DnsSdError query_record(DnsSdOperationPtr& operation, std::uint32_t flags, std::uint32_t interface,
                          const std::string& name, std::uint16_t type, std::uint16_t klass,
                          desktop::DnsSdRecordCallback callback) override {
    calls.push_back("query " + std::to_string(interface));
    EXPECT_EQ(flags, desktop::dns_sd_flag_force_multicast);
    EXPECT_EQ(name, "_services._dns-sd._udp.local.");
    EXPECT_EQ(type, 12);
    EXPECT_EQ(klass, 1);
    operation = std::make_unique<ScriptedOperation>([this, interface, callback] {
      for (const std::string& data : world_.types[interface]) {
        desktop::DnsSdRecordReply reply;
        reply.flags = desktop::dns_sd_flag_add;
        reply.interface = answering(interface);
        reply.type = 12;
        reply.klass = 1;
        reply.data = data;
        reply.ttl = 10;
        callback(reply);
      }
    }, ended());
    return DnsSdError::none;
  }

  DnsSdError browse(DnsSdOperationPtr& operation, std::uint32_t, std::uint32_t interface, const std::string& type,
                    const std::string& domain, desktop::DnsSdBrowseCallback callback) override {
    calls.push_back("browse " + std::to_string(interface) + " " + type);
    EXPECT_EQ(domain, "local.");
    // The arguments are captured by value because the references may be gone when the answers are
    // delivered; the layer itself is held by pointer.
    operation = std::make_unique<ScriptedOperation>([this, interface, type, callback] {
      for (const Instance& instance : world_.instances[{interface, type}]) {
        desktop::DnsSdBrowseReply reply;
        reply.flags = desktop::dns_sd_flag_add;
        reply.interface = answering(interface);
        reply.name = instance.name;
        // The type is asked for without a final dot but answered with one: "_ipp._tcp" comes back
        // as "_ipp._tcp.".
        reply.type = type + ".";
        reply.domain = "local.";
        callback(reply);
      }
    }, ended());
    return DnsSdError::none;
  }

  DnsSdError resolve(DnsSdOperationPtr& operation, std::uint32_t, std::uint32_t interface, const std::string& name,
                     const std::string& type, const std::string&, desktop::DnsSdResolveCallback callback) override {
    calls.push_back("resolve " + std::to_string(interface) + " " + name);
    // The World's keys have no final dot, so "_ipp._tcp." is cut back to "_ipp._tcp" before the
    // lookup.
    const std::string browsed = type.substr(0, type.size() - 1);
    operation = std::make_unique<ScriptedOperation>([this, interface, name, browsed, callback] {
      for (const Instance& instance : world_.instances[{interface, browsed}]) {
        // Matched by exact name; two instances of the same name under one key would both answer.
        if (instance.name != name) continue;
        desktop::DnsSdResolveReply reply;
        reply.flags = desktop::dns_sd_flag_add;
        reply.interface = answering(interface);
        reply.host_target = instance.host;
        reply.port = instance.port;
        reply.txt = instance.txt;
        callback(reply);
      }
    }, ended());
    return DnsSdError::none;
  }

  DnsSdError address_info(DnsSdOperationPtr& operation, std::uint32_t flags, std::uint32_t interface,
                          std::uint32_t protocol, const std::string& host,
                          desktop::DnsSdAddressCallback callback) override {
    calls.push_back("address " + std::to_string(interface) + " " + host);
    // Address lookups must force multicast, as enumeration does, and ask for IPv4. The flags of
    // browse and resolve are not checked.
    EXPECT_EQ(flags, desktop::dns_sd_flag_force_multicast);
    EXPECT_EQ(protocol, desktop::dns_sd_protocol_ipv4);
    operation = std::make_unique<ScriptedOperation>([this, interface, host, callback] {
      // Keyed by host alone, so a host gives the same addresses on whichever interface it is
      // asked.
      for (const std::uint32_t address : world_.addresses[host]) {
        desktop::DnsSdAddressReply reply;
        reply.flags = desktop::dns_sd_flag_add;
        reply.interface = answering(interface);
        reply.host = host;
        reply.address = address;
        reply.ttl = 10;
        callback(reply);
      }
    }, ended());
    return DnsSdError::none;
  }

  // How many calls of a kind ("browse", ...) each run of consecutive such calls held.
  std::vector<std::size_t> runs_of(const std::string& kind) const {
    std::vector<std::size_t> runs;
    bool in_run = false;
    for (const std::string& call : calls) {
      // The added space keeps a kind from matching a longer word that begins with it.
      const bool match = call.rfind(kind + " ", 0) == 0;
      // A match after a non-match opens a new counter, so runs.back() below is valid. An "end"
      // breaks a run too: browse, browse, end, browse gives {2, 1}.
      if (match && !in_run) runs.push_back(0);
      if (match) ++runs.back();
      in_run = match;
    }
    return runs;
  }

  // Matches by prefix, so the final space in "resolve 2 " matters: without it, interface 20 would
  // be counted as well.
  std::size_t count(const std::string& prefix) const {
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
  }

 private:
  // With an override of 9, a question on interface 2 is answered as if from interface 9; with 0
  // the asked interface is kept.
  std::uint32_t answering(std::uint32_t interface) const {
    return world_.answer_interface != 0 ? world_.answer_interface : interface;
  }

  std::function<void()> ended() {
    return [this] { calls.push_back("end"); };
  }

  World world_;
};

// Text that cannot be encoded turns into an empty string without failing the test, so a typo shows
// up as a missing answer.
std::string type_data(const std::string& text) { return tessaline::platform::dns_name_wire(text).value_or(""); }

std::uint32_t ip(const std::string& text) { return desktop::parse_ipv4(text).value_or(0); }

desktop::LanInterface lan(std::uint32_t index) {
  desktop::LanInterface out;
  out.name = "eth" + std::to_string(index);
  out.index = index;
  out.address = ip("10.0.0.2");
  // A /24 mask, in step with the "10.0.0." prefix that hooks() accepts as local.
  out.netmask = 0xFFFFFF00;
  return out;
}

// The index list is captured by value because the hook is called after this function has returned.
desktop::DnsSdLaneHooks hooks(std::vector<std::uint32_t> interfaces = {2}) {
  desktop::DnsSdLaneHooks out;
  out.interfaces = [interfaces] {
    std::vector<desktop::LanInterface> lans;
    for (const std::uint32_t index : interfaces) lans.push_back(lan(index));
    return lans;
  };
  out.local_peer = [](std::string_view address) { return address.rfind("10.0.0.", 0) == 0; };
  // Scripted answers come at once; short stages keep the test quick.
  out.times = {20, 20, 20, 20, 20};
  return out;
}

// Writes TXT data as strings with a length byte in front: {"ab", "c"} becomes 2 a b 1 c. The
// length must fit in one byte, so a string may hold at most 255 characters.
std::string txt(std::initializer_list<std::string> strings) {
  std::string out;
  for (const std::string& s : strings) out += static_cast<char>(s.size()) + s;
  return out;
}

std::vector<std::uint32_t> addresses_from(int first, int count) {
  std::vector<std::uint32_t> out;
  for (int index = 0; index < count; ++index) out.push_back(ip("10.0.0." + std::to_string(first + index)));
  return out;
}

TEST(AdvertisedPrinters, FixedTypesAreBrowsedOnEveryInterfaceAndResolvedToEndpoints) {
  World world;
  world.instances[{2, "_moonraker._tcp"}] = {{"voron", "voron.local.", 7125}};
  world.instances[{2, "_prusalink._tcp"}] = {{"Prusa-XL", "xl.local.", 80}};
  world.instances[{3, "_snapmaker._tcp"}] = {
      {"U1", "u1.local.", 8080, txt({"machine_type=Snapmaker U1", "version=v1.2.3"})}};
  world.addresses["voron.local."] = {ip("10.0.0.5")};
  world.addresses["xl.local."] = {ip("10.0.0.6"), ip("192.0.2.7")};  // the second is no local peer
  world.addresses["u1.local."] = {ip("10.0.0.7")};
  ScriptedDnsSd layer(world);
  const std::vector<Endpoint> found = desktop::advertised_printers(layer, hooks({2, 3}));

  // Two interfaces with one query and six fixed browses each make 14 calls, which must come before
  // the first resolve. The assertion also keeps begin() + 14 within the log.
  ASSERT_GE(layer.calls.size(), 14u);
  EXPECT_EQ(std::vector<std::string>(layer.calls.begin(), layer.calls.begin() + 14),
            (std::vector<std::string>{"query 2", "browse 2 _ipps-3d._tcp", "browse 2 _snapmaker._tcp",
                                      "browse 2 _moonraker._tcp", "browse 2 _octoprint._tcp",
                                      "browse 2 _prusalink._tcp", "browse 2 _anycubic-lan._tcp", "query 3",
                                      "browse 3 _ipps-3d._tcp", "browse 3 _snapmaker._tcp", "browse 3 _moonraker._tcp",
                                      "browse 3 _octoprint._tcp", "browse 3 _prusalink._tcp",
                                      "browse 3 _anycubic-lan._tcp"}));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].address, "10.0.0.5");  // services in the order their browses answered
  EXPECT_EQ(found[0].port, 7125);
  EXPECT_EQ(found[0].protocol, PrinterProtocol::moonraker);
  EXPECT_EQ(found[0].kind, BonjourService::Plain);
  EXPECT_EQ(found[1].address, "10.0.0.6");
  EXPECT_EQ(found[1].protocol, PrinterProtocol::prusalink);
  // Taken from the instance name: "Prusa-XL" gives "XL".
  EXPECT_EQ(found[1].model, "XL");
  EXPECT_EQ(found[2].kind, BonjourService::Snapmaker);
  EXPECT_EQ(found[2].model, "U1");
  EXPECT_EQ(found[2].firmware_version, "v1.2.3");
  // The protocol stays unset here, unlike for the moonraker and prusalink services.
  EXPECT_FALSE(found[2].protocol);
}

TEST(AdvertisedPrinters, EnumeratedTypesAreSortedIntoCrealityAndOthers) {
  World world;
  // One other type, one fixed type and two Creality types, of which one is in upper case and on
  // UDP.
  world.types[2] = {type_data("_ipp._tcp.local."), type_data("_moonraker._tcp.local."),
                    type_data("_CREALITY-K1._udp.local."), type_data("_creality-k2._tcp.local.")};
  world.instances[{2, "_ipp._tcp"}] = {{"Lab 3D", "lab.local.", 631, txt({"pdl=application/pdf,model/3mf"})}};
  world.instances[{2, "_creality-k1._udp"}] = {{"K1-Max-A1B2", "k1.local.", 8899}};
  world.instances[{2, "_creality-k2._tcp"}] = {{"K2-Plus-77", "k2.local.", 80}};
  world.addresses["lab.local."] = {ip("10.0.0.8")};
  world.addresses["k1.local."] = {ip("10.0.0.9")};
  world.addresses["k2.local."] = {ip("10.0.0.10")};
  ScriptedDnsSd layer(world);
  const std::vector<Endpoint> found = desktop::advertised_printers(layer, hooks());

  // The fixed type is browsed once, as a fixed type; _ipp._tcp as another
  // TCP type; the Creality types lower-cased, in set order.
  EXPECT_EQ(layer.count("browse 2 _moonraker._tcp"), 1u);
  EXPECT_EQ(layer.count("browse 2 _ipp._tcp"), 1u);
  EXPECT_EQ(layer.count("browse 2 _creality-k1._udp"), 1u);
  EXPECT_EQ(layer.count("browse 2 _creality-k2._tcp"), 1u);
  ASSERT_EQ(found.size(), 3u);
  // The Creality services come first although _ipp._tcp was enumerated before them.
  EXPECT_EQ(found[0].kind, BonjourService::CrealityUdp);
  // The last part of the name is dropped and the remaining dash becomes a space: "K1-Max-A1B2"
  // gives "K1 Max".
  EXPECT_EQ(found[0].model, "K1 Max");
  EXPECT_EQ(found[1].kind, BonjourService::CrealityTcp);
  EXPECT_EQ(found[1].model, "K2 Plus");
  EXPECT_EQ(found[2].kind, BonjourService::OtherTcp);  // other types come last
  EXPECT_STREQ(found[2].evidence, desktop::evidence_pdl_model_3mf);
  EXPECT_EQ(found[2].port, 631);
}

TEST(AdvertisedPrinters, EnumerationAnswersMustBePlainNames) {
  World world;
  // The explicit lengths decide which zero bytes belong to the data: 18 keeps both at the end of
  // the third entry, while 16 stops the fourth right after "local".
  world.types[2] = {
      std::string("\x04_ipp\x04_tcp\xC0\x0C", 12),                    // compressed
      std::string("\x05_a.b\x04_tcp\x05local\x00", 18),               // a dot inside a label
      std::string("\x04_xyz\x04_tcp\x05local\x00\x00", 18),           // bytes behind the end
      std::string("\x04_abc\x04_tcp\x05local", 16),                   // no end
      std::string(1, '\0'),                                           // too short
      type_data("_good._udp.local."),
  };
  ScriptedDnsSd layer(world);
  desktop::advertised_printers(layer, hooks());
  // Six fixed types, then a single browse for the one usable name.
  EXPECT_EQ(layer.runs_of("browse"), (std::vector<std::size_t>{6, 1}));
  EXPECT_EQ(layer.count("browse 2 _good._udp"), 1u);
}

TEST(AdvertisedPrinters, TheTwentyFifthAddressIsDropped) {
  World world;
  world.instances[{2, "_moonraker._tcp"}] = {{"a", "a.local.", 7125}, {"b", "b.local.", 7125}};
  world.addresses["a.local."] = addresses_from(10, 20);
  world.addresses["b.local."] = addresses_from(40, 20);
  ScriptedDnsSd layer(world);
  const std::vector<Endpoint> found = desktop::advertised_printers(layer, hooks());
  ASSERT_EQ(found.size(), 24u);
  EXPECT_EQ(found[19].address, "10.0.0.29");
  EXPECT_EQ(found[20].address, "10.0.0.40");
  EXPECT_EQ(found[23].address, "10.0.0.43");
}

TEST(AdvertisedPrinters, InstancesOfOneOtherTypeAreCappedPerInterface) {
  World world;
  world.types[2] = {type_data("_ipp._tcp.local.")};
  world.types[3] = {type_data("_ipp._tcp.local.")};
  const std::string printer = txt({"pdl=model/3mf"});
  // Five instances, one over the limit of four for a type on an interface. They share a host, so
  // their endpoints differ in neither address nor port.
  for (const char* name : {"A", "B", "C", "D", "E"}) world.instances[{2, "_ipp._tcp"}].push_back({name, "p.local.", 631, printer});
  world.instances[{3, "_ipp._tcp"}] = {{"A", "p.local.", 631, printer}};
  world.addresses["p.local."] = {ip("10.0.0.5")};
  ScriptedDnsSd layer(world);
  const std::vector<Endpoint> found = desktop::advertised_printers(layer, hooks({2, 3}));
  EXPECT_EQ(layer.count("resolve 2 "), 4u);  // the fifth instance is dropped
  EXPECT_EQ(layer.count("resolve 2 E"), 0u);
  EXPECT_EQ(layer.count("resolve 3 A"), 1u);  // the same name on another interface is kept
  // Four from interface 2 and one from interface 3; equal addresses are not merged at this stage.
  EXPECT_EQ(found.size(), 5u);
}

TEST(AdvertisedPrinters, OtherTypesGoInBatchesOfSixteen) {
  World world;
  for (int index = 0; index < 40; ++index) {
    // Starting at 100 keeps the numbers at three digits, so text order in the set equals numeric
    // order.
    world.types[2].push_back(type_data("_t" + std::to_string(100 + index) + "._tcp.local."));
  }
  ScriptedDnsSd layer(world);
  desktop::advertised_printers(layer, hooks());
  // The six fixed types first, then 16, 16 and 8 other types.
  EXPECT_EQ(layer.runs_of("browse"), (std::vector<std::size_t>{6, 16, 16, 8}));
}

// The first batch gives 16 endpoints, too few to stop. The second would bring 32, so it is cut at
// 24 and the last 8 types are not browsed.
TEST(AdvertisedPrinters, BatchesStopOnceTwentyFourEndpointsAreFound) {
  World world;
  for (int index = 0; index < 40; ++index) {
    const std::string type = "_t" + std::to_string(100 + index) + "._tcp";
    world.types[2].push_back(type_data(type + ".local."));
    world.instances[{2, type}] = {{"printer", "p" + std::to_string(index) + ".local.", 9000,
                                   txt({"printer_type=3D Printer"})}};
    world.addresses["p" + std::to_string(index) + ".local."] = {ip("10.0.0." + std::to_string(10 + index))};
  }
  ScriptedDnsSd layer(world);
  const std::vector<Endpoint> found = desktop::advertised_printers(layer, hooks());
  EXPECT_EQ(layer.runs_of("browse"), (std::vector<std::size_t>{6, 16, 16}));
  ASSERT_EQ(found.size(), 24u);
  // Position 23 holds type index 23, whose address ends in 10 + 23 = 33.
  EXPECT_EQ(found.back().address, "10.0.0.33");
  EXPECT_STREQ(found.back().evidence, desktop::evidence_device_class_3d_printer);
}

// Evidence sits in the TXT data, so a service must be resolved before it can be turned down; what
// is saved is the address lookup.
TEST(AdvertisedPrinters, ServicesWithoutEvidenceOrAProperHostAreNeverLookedUp) {
  World world;
  world.types[2] = {type_data("_ipp._tcp.local."), type_data("_raw._udp.local.")};
  // One has TXT data without a 3D printing format, the other has no TXT bytes at all.
  world.instances[{2, "_ipp._tcp"}] = {{"office", "office.local.", 631, txt({"pdl=application/pdf"})},
                                       {"bare", "bare.local.", 631, std::string()}};
  world.instances[{2, "_raw._udp"}] = {{"maker", "maker.local.", 9100, txt({"device=3d_printer"})}};
  // The type alone is enough evidence here, so these fail on the resolve answer: no final dot, an
  // empty host label, port 0, and a domain other than local.
  world.instances[{2, "_moonraker._tcp"}] = {{"nodot", "nodot.local", 7125},
                                             {"short", ".local.", 7125},
                                             {"portless", "portless.local.", 0},
                                             {"elsewhere", "elsewhere.lan.", 7125}};
  world.addresses["maker.local."] = {ip("10.0.0.9")};
  ScriptedDnsSd layer(world);
  const std::vector<Endpoint> found = desktop::advertised_printers(layer, hooks());
  EXPECT_EQ(layer.count("resolve 2 office"), 1u);
  // Of seven advertised services, just "maker" gets as far as an address lookup.
  EXPECT_EQ(layer.count("address "), 1u);
  EXPECT_EQ(layer.count("address 2 maker.local."), 1u);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].kind, BonjourService::OtherUdp);
  EXPECT_STREQ(found[0].evidence, desktop::evidence_device_class_3d_printer);
}

TEST(AdvertisedPrinters, AnswersFromAnotherInterfaceAreIgnored) {
  World world;
  world.types[2] = {type_data("_ipp._tcp.local.")};
  world.instances[{2, "_moonraker._tcp"}] = {{"voron", "voron.local.", 7125}};
  // Questions go out on interface 2 but answers claim 9. The enumeration answer is dropped, so
  // _ipp._tcp is not browsed, and so is the browse answer, so nothing is resolved.
  world.answer_interface = 9;
  ScriptedDnsSd layer(world);
  EXPECT_TRUE(desktop::advertised_printers(layer, hooks()).empty());
  EXPECT_EQ(layer.count("browse 2 _ipp._tcp"), 0u);
  EXPECT_EQ(layer.count("resolve "), 0u);
}

TEST(AdvertisedPrinters, AtMostSixInterfacesAreAskedAndNoneWithoutALan) {
  ScriptedDnsSd layer(World{});
  desktop::advertised_printers(layer, hooks({1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(layer.count("query "), 6u);
  EXPECT_EQ(layer.count("query 7"), 0u);
  // Six interfaces times six fixed types; the seventh interface gets neither a query nor a browse.
  EXPECT_EQ(layer.count("browse "), 36u);

  ScriptedDnsSd idle(World{});
  EXPECT_TRUE(desktop::advertised_printers(idle, hooks({})).empty());
  // Without an interface the search returns before it makes a single call.
  EXPECT_TRUE(idle.calls.empty());
}

// Types already browsed as fixed ones are left out, as are malformed names. The 62 and 63 letter
// cases sit on either side of the DNS limit of 63 bytes for a label, which includes the
// underscore.
TEST(BonjourTypes, EnumeratedTypesAreClassifiedAndBounded) {
  struct Case {
    std::string type;
    const char* set;  // "creality", "others" or "" (left out)
  };
  const Case cases[] = {
      {"_ipp._tcp.local.", "others"},
      {"_IPP._TCP.LOCAL", "others"},
      {"_creality-k1._udp.local.", "creality"},
      {"_moonraker._tcp.local.", ""},
      {"_ipps-3d._tcp.local", ""},
      {"_anycubic-lan._tcp.local.", ""},
      {"ipp._tcp.local", ""},
      {"_x._tcp.local", "others"},  // the first dot at index 2 is allowed ...
      {"_._tcp.local", ""},         // ... at index 1 not
      {"_a b._tcp.local", ""},
      {"_ipp._sctp.local", ""},
      {"_ipp._tcp.local.x", ""},
      {"_" + std::string(62, 'a') + "._tcp.local", "others"},
      {"_" + std::string(63, 'a') + "._tcp.local", ""},
  };
  for (const Case& c : cases) {
    desktop::BonjourTypes types;
    types.add(4, c.type);
    // If a type were in both sets this would report "creality", so the check does not prove that
    // the sets exclude each other.
    const std::string in = types.creality.empty() ? (types.others.empty() ? "" : "others") : "creality";
    EXPECT_EQ(in, c.set) << c.type;
  }
  desktop::BonjourTypes types;
  // Case and a final dot make no difference, so the first two calls leave one entry. The same type
  // on interface 1 is a separate entry and sorts first.
  types.add(2, "_ipp._tcp.local.");
  types.add(2, "_IPP._tcp.local");
  types.add(1, "_ipp._tcp.local");
  EXPECT_EQ(types.others, (std::set<std::pair<std::uint32_t, std::string>>{{1, "_ipp._tcp.local"},
                                                                            {2, "_ipp._tcp.local"}}));
  // Adds more types than the set may hold; its size must stop at the maximum. The Creality set has
  // its own limit, so a full "others" does not block it.
  for (int index = 0; index < 300; ++index) types.add(2, "_t" + std::to_string(index) + "._udp.local");
  EXPECT_EQ(types.others.size(), desktop::BonjourTypes::others_max);
  for (int index = 0; index < 30; ++index) types.add(2, "_creality-k" + std::to_string(index) + "._tcp.local");
  EXPECT_EQ(types.creality.size(), desktop::BonjourTypes::creality_max);
}

}  // namespace
