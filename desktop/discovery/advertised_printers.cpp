/*
 * Finds printers over DNS-SD in timed stages, each starting a set of operations and letting
 * collect run them until its deadline. Enumeration fills types_, browsing turns types into Service
 * records, resolving adds host and port, and the address lookup turns each record into endpoints.
 * The fixed and Creality types go through this first; the other types follow in batches and must
 * show printer evidence in their TXT record. Callbacks hold raw pointers to Browse and Service
 * objects, so these must stay in place until collect has ended the operations.
 */
#include "desktop/discovery/advertised_printers.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <deque>
#include <memory>
#include <optional>

#include "core/model/printer_protocol.h"
#include "core/text/ascii_text.h"
#include "desktop/clock/engine_clock.h"
#include "desktop/discovery/dns_sd_classification.h"
#include "desktop/net/ipv4_address.h"
#include "desktop/net/local_peer.h"
#include "desktop/net/mdns/mdns_dns_sd.h"
#include "platform/dns_sd/txt_record.h"

namespace desktop {
namespace {

using tessaline::core::PrinterProtocol;
using tessaline::core::ascii_ends_with_ignoring_case;

constexpr std::size_t first_stage_operations_max = 42;
constexpr std::size_t operations_per_interface = 7;  // the enumeration and six fixed types
constexpr std::size_t fixed_services_max = 24;
// Sixteen types per batch times four services per type is 64, so each type in a batch can reach
// its own quota.
constexpr std::size_t batch_services_max = 64;
constexpr std::size_t services_per_other_type_max = 4;
// Applied separately to result_ and others_, so the combined list can hold up to 48 endpoints.
constexpr std::size_t endpoints_max = 24;
constexpr std::size_t types_per_batch = 16;
// The shortest host accepted is one character plus ".local.", as in "a.local.", which is 8 bytes.
constexpr std::size_t host_target_min_bytes = 8;
constexpr std::size_t type_first_dot_min = 2;
constexpr std::size_t type_first_dot_max = 63;
constexpr std::size_t enumerated_data_max = 255;
constexpr std::size_t label_max = 63;
constexpr std::uint16_t type_ptr = 12;
constexpr std::uint16_t class_in = 1;
constexpr const char* enumeration_name = "_services._dns-sd._udp.local.";
constexpr const char* local_domain = "local.";
constexpr std::string_view local_suffix = ".local";

struct FixedType {
  const char* type;
  std::optional<PrinterProtocol> hint;
  BonjourService kind;
};

// A type added here also belongs in fixed_stored_types, or enumeration would browse it again as an
// other type, and it raises the count in operations_per_interface.
const std::array<FixedType, 6> fixed_types{{
    {"_ipps-3d._tcp", std::nullopt, BonjourService::Ipps3d},
    {"_snapmaker._tcp", std::nullopt, BonjourService::Snapmaker},
    {"_moonraker._tcp", PrinterProtocol::moonraker, BonjourService::Plain},
    {"_octoprint._tcp", PrinterProtocol::octoprint, BonjourService::Plain},
    {"_prusalink._tcp", PrinterProtocol::prusalink, BonjourService::Plain},
    {"_anycubic-lan._tcp", PrinterProtocol::anycubic_kobra_signed, BonjourService::Plain},
}};

// The enumerated types that are fixed types already, as BonjourTypes stores them.
constexpr std::array<std::string_view, 6> fixed_stored_types{
    "_moonraker._tcp.local", "_octoprint._tcp.local",    "_prusalink._tcp.local",
    "_snapmaker._tcp.local", "_anycubic-lan._tcp.local", "_ipps-3d._tcp.local",
};

// TXT keys that may carry printer evidence, asked in this order.
constexpr std::array<std::string_view, 8> evidence_keys{
    "pdl", "rp", "device_class", "device_type", "printer_type", "class", "type", "device",
};

bool other_kind(BonjourService kind) { return kind == BonjourService::OtherTcp || kind == BonjourService::OtherUdp; }

// Upper case is not accepted because BonjourTypes::add lowers the text before testing it.
bool type_name_byte(char c) { return c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

// An enumeration answer's data as dotted text: plain labels only, each
// followed by ".", the empty label last. Compressed or odd data gives nothing.
std::optional<std::string> enumerated_type(std::string_view data) {
  if (data.size() < 2 || data.size() > enumerated_data_max) return std::nullopt;
  std::string text;
  std::size_t at = 0;
  for (;;) {
    const std::size_t length = static_cast<unsigned char>(data[at]);
    if (length == 0) {
      if (at + 1 != data.size()) return std::nullopt;
      return text;
    }
    // A compression pointer has its two top bits set, so its first byte is at least 192 and fails
    // the 63-byte limit. The subtraction cannot wrap, because at is below data.size() on each
    // pass.
    if (length > label_max || length > data.size() - at - 1) return std::nullopt;
    const std::string_view label = data.substr(at + 1, length);
    // A dot inside a label would look like a label boundary in the dotted text.
    if (label.find('.') != std::string_view::npos) return std::nullopt;
    text.append(label);
    text.push_back('.');
    at += 1 + length;
    if (at >= data.size()) return std::nullopt;
  }
}

// A missing key and an empty value both come back as an empty string.
std::string txt_text(std::string_view txt, std::string_view key) {
  const std::optional<std::string_view> value = tessaline::platform::txt_value(txt, key);
  return value ? std::string(*value) : std::string();
}

// One service instance, filled in steps: on_browse sets the naming fields, on_resolve the host,
// port and TXT findings, and resolve_and_locate the endpoints pointer. An empty host means that no
// resolve reply was accepted.
struct Service {
  std::string name;
  std::string type;
  std::string domain;
  std::string host;
  std::uint32_t interface = 0;
  std::uint16_t port = 0;
  std::optional<PrinterProtocol> hint;
  BonjourService kind = BonjourService::Plain;
  std::vector<Endpoint>* endpoints = nullptr;
  std::string model;
  std::string version;
  const char* evidence = nullptr;
};

using Services = std::deque<Service>;  // stays put while callbacks point at its members
using Operations = std::vector<DnsSdOperationPtr>;

struct Browse {
  std::optional<PrinterProtocol> hint;
  BonjourService kind = BonjourService::Plain;
  std::uint32_t interface = 0;
  Services* services = nullptr;
};

// Good for a single run: run() moves result_ out, and the type and service lists are not reset.
// The hooks are held by reference and must outlive the call.
class Lane {
 public:
  Lane(DnsSdLayer& layer, const DnsSdLaneHooks& hooks) : layer_(layer), hooks_(hooks) {}

  std::vector<Endpoint> run() {
    Operations operations;
    const std::vector<LanInterface> interfaces = hooks_.interfaces ? hooks_.interfaces() : std::vector<LanInterface>{};
    for (const LanInterface& lan : interfaces) {
      // Room is checked for a whole interface at once, so none is browsed for only part of the
      // fixed types. Six interfaces with all seven operations started make 42, and a seventh is
      // left out.
      if (operations.size() + operations_per_interface > first_stage_operations_max) break;
      DnsSdOperationPtr query;
      if (layer_.query_record(query, dns_sd_flag_force_multicast, lan.index, enumeration_name, type_ptr, class_in,
                              [this](const DnsSdRecordReply& reply) { on_service_type(reply); }) ==
              DnsSdError::none &&
          query) {
        operations.push_back(std::move(query));
      }
      for (const FixedType& fixed : fixed_types) start_browse(operations, lan.index, fixed.type, fixed.hint, fixed.kind);
    }
    // Enumeration ends here, so types_ is complete before the loops below walk it.
    collect(operations, hooks_.times.types_ms);

    for (const auto& [interface, type] : types_.creality) {
      start_browse(operations, interface, without_local(type), std::nullopt, creality_service(type));
    }
    collect(operations, hooks_.times.creality_ms);
    resolve_and_locate(fixed_services_, result_);

    auto next = types_.others.begin();
    // Enough endpoints from other types end the search early. Otherwise a full set of 256 types
    // takes 16 batches, up to 60.8 s at the default stage times.
    while (next != types_.others.end() && others_.size() < endpoints_max) {
      // The previous collect has ended the operations whose callbacks point into these two
      // containers; clearing them any earlier would leave dangling pointers.
      batch_services_.clear();
      browses_.clear();
      for (std::size_t count = 0; count < types_per_batch && next != types_.others.end(); ++count, ++next) {
        const BonjourService kind = ascii_ends_with_ignoring_case(next->second, "._udp.local")
                                        ? BonjourService::OtherUdp
                                        : BonjourService::OtherTcp;
        start_browse(operations, next->first, without_local(next->second), std::nullopt, kind);
      }
      collect(operations, hooks_.times.batch_ms);
      resolve_and_locate(batch_services_, others_);
    }

    // Endpoints of the fixed and Creality types come first in the list, ahead of those from other
    // types.
    result_.insert(result_.end(), others_.begin(), others_.end());
    return std::move(result_);
  }

 private:
  // Cuts six characters from the end without checking what they are, turning "_ipp._tcp.local"
  // into "_ipp._tcp", the form passed to browse. The min keeps a shorter text from wrapping the
  // length.
  static std::string without_local(const std::string& type) {
    return type.substr(0, type.size() - std::min(type.size(), local_suffix.size()));
  }

  // Runs the operations for `milliseconds`, then ends them all.
  void collect(Operations& operations, std::uint64_t milliseconds) {
    if (operations.empty()) return;
    std::vector<pollfd> entries;
    entries.reserve(operations.size());
    for (const DnsSdOperationPtr& operation : operations) entries.push_back({operation->descriptor(), POLLIN, 0});
    const std::uint64_t deadline = now_ms() + milliseconds;
    for (;;) {
      // The wait is worked out anew on each pass, so neither a stream of replies nor an
      // interrupted poll extends the stage.
      const std::uint64_t now = now_ms();
      if (now >= deadline) break;
      const int wait = static_cast<int>(std::min<std::uint64_t>(deadline - now, INT_MAX));
      const int ready = poll(entries.data(), entries.size(), wait);
      if (ready < 0 && errno == EINTR) continue;
      // Zero means the time is up and a negative value is a real poll error; both end the stage
      // with what has arrived.
      if (ready <= 0) break;
      for (std::size_t index = 0; index < entries.size(); ++index) {
        pollfd& entry = entries[index];
        if (entry.fd < 0 || entry.revents == 0) continue;
        // Anything but input, or a failed read, ends this entry for the stage.
        if ((entry.revents & ~POLLIN) != 0 || operations[index]->process_result() != DnsSdError::none) {
          // poll ignores negative descriptors. Marking the entry instead of erasing it keeps
          // entries and operations aligned by index.
          entry.fd = -1;
        }
      }
    }
    operations.clear();
  }

  void start_browse(Operations& operations, std::uint32_t interface, const std::string& type,
                    std::optional<PrinterProtocol> hint, BonjourService kind) {
    auto browse = std::make_unique<Browse>();
    browse->hint = hint;
    browse->kind = kind;
    browse->interface = interface;
    // The kind picks the list: OtherTcp and OtherUdp go to the list that is emptied for each
    // batch, the rest to the one resolved once.
    browse->services = other_kind(kind) ? &batch_services_ : &fixed_services_;
    // The callback keeps this raw pointer. It stays valid when browses_ grows, since the vector
    // moves the unique_ptr and not the Browse itself.
    Browse* context = browse.get();
    DnsSdOperationPtr operation;
    // On failure both the operation and its context are dropped, and the type is skipped on this
    // interface.
    if (layer_.browse(operation, 0, interface, type, local_domain,
                      [this, context](const DnsSdBrowseReply& reply) { on_browse(*context, reply); }) !=
            DnsSdError::none ||
        !operation) {
      return;
    }
    operations.push_back(std::move(operation));
    browses_.push_back(std::move(browse));
  }

  // Two stages over the same list: all services are resolved in parallel, then the hosts that were
  // found are looked up in parallel. Endpoints are appended to the given vector, which is result_
  // or others_.
  void resolve_and_locate(Services& services, std::vector<Endpoint>& endpoints) {
    Operations operations;
    for (Service& service : services) {
      DnsSdOperationPtr operation;
      Service* context = &service;
      if (layer_.resolve(operation, 0, service.interface, service.name, service.type, service.domain,
                         [this, context](const DnsSdResolveReply& reply) { on_resolve(*context, reply); }) ==
              DnsSdError::none &&
          operation) {
        operations.push_back(std::move(operation));
      }
    }
    collect(operations, hooks_.times.resolve_ms);

    for (Service& service : services) {
      if (service.host.empty()) continue;
      // Set before the lookup starts, because on_address drops replies while the pointer is null.
      service.endpoints = &endpoints;
      DnsSdOperationPtr operation;
      Service* context = &service;
      if (layer_.address_info(operation, dns_sd_flag_force_multicast, service.interface, dns_sd_protocol_ipv4,
                              service.host,
                              [this, context](const DnsSdAddressReply& reply) { on_address(*context, reply); }) ==
              DnsSdError::none &&
          operation) {
        operations.push_back(std::move(operation));
      }
    }
    collect(operations, hooks_.times.address_ms);
  }

  void on_service_type(const DnsSdRecordReply& reply) {
    // Only additions count. In multicast DNS a TTL of 0 announces that a record is going away.
    if ((reply.flags & dns_sd_flag_add) == 0 || reply.type != type_ptr || reply.klass != class_in || reply.ttl == 0) {
      return;
    }
    const std::optional<std::string> type = enumerated_type(reply.data);
    if (type) types_.add(reply.interface, *type);
  }

  void on_browse(const Browse& browse, const DnsSdBrowseReply& reply) {
    if ((reply.flags & dns_sd_flag_add) == 0 || reply.name.empty() || reply.type.empty() || reply.domain.empty()) {
      return;
    }
    // Six characters plus the suffix test amount to comparing the domain with "local." regardless
    // of case.
    if (reply.interface != browse.interface || reply.domain.size() != 6 ||
        !ascii_ends_with_ignoring_case(reply.domain, local_domain)) {
      return;
    }
    Services& services = *browse.services;
    const bool other = other_kind(browse.kind);
    if (services.size() >= (other ? batch_services_max : fixed_services_max)) return;
    if (other) {
      // Keeps one widespread service type from using up the batch: a fifth instance of a type on
      // the same interface is ignored.
      const auto same_type = std::count_if(services.begin(), services.end(), [&](const Service& service) {
        return service.type == reply.type && service.interface == reply.interface;
      });
      if (static_cast<std::size_t>(same_type) >= services_per_other_type_max) return;
    }
    // The same instance may be reported more than once. Interface, type and name together identify
    // it, so a printer seen on two interfaces keeps two records.
    const bool known = std::any_of(services.begin(), services.end(), [&](const Service& service) {
      return service.interface == reply.interface && service.type == reply.type && service.name == reply.name;
    });
    if (known) return;
    Service service;
    service.name = reply.name;
    service.type = reply.type;
    service.domain = reply.domain;
    service.interface = reply.interface;
    service.hint = browse.hint;
    service.kind = browse.kind;
    services.push_back(std::move(service));
  }

  // Accepts a reply only with a port, a ".local." host and the interface that was browsed. A
  // rejected reply leaves the service as it was, so an earlier accepted host survives.
  void on_resolve(Service& service, const DnsSdResolveReply& reply) {
    if (reply.port == 0 || reply.host_target.size() < host_target_min_bytes ||
        !ascii_ends_with_ignoring_case(reply.host_target, ".local.") || reply.interface != service.interface) {
      return;
    }
    if (other_kind(service.kind)) {
      const char* evidence = nullptr;
      for (const std::string_view key : evidence_keys) {
        evidence = printer_txt_evidence(key, txt_text(reply.txt, key));
        if (evidence != nullptr) break;
      }
      // A service of another type counts only with printer evidence.
      if (evidence == nullptr) return;
      service.evidence = evidence;
    }
    if (service.kind == BonjourService::Snapmaker) {
      service.model = snapmaker_model(txt_text(reply.txt, "machine_type"));
      service.version = snapmaker_version(txt_text(reply.txt, "version"));
    }
    // Set only after the checks above, because a non-empty host is what lets the service into the
    // address stage.
    service.host = reply.host_target;
    service.port = reply.port;
  }

  // Runs once per address reply, so a host with several usable addresses yields several endpoints
  // with the same port and labels.
  void on_address(const Service& service, const DnsSdAddressReply& reply) {
    if ((reply.flags & dns_sd_flag_add) == 0 || reply.interface != service.interface) return;
    if (service.endpoints == nullptr || service.endpoints->size() >= endpoints_max) return;
    const std::string address = format_ipv4(reply.address);
    if (address.empty()) return;
    const bool peer = hooks_.local_peer ? hooks_.local_peer(address) : local_peer(address);
    if (!peer) return;
    Endpoint endpoint;
    endpoint.address = address;
    endpoint.port = service.port;
    endpoint.protocol = service.hint;
    endpoint.kind = service.kind;
    // Snapmaker models come from the TXT record read in on_resolve; the other kinds derive theirs
    // from the instance name.
    endpoint.model = service.kind == BonjourService::Snapmaker ? service.model
                                                               : bonjour_model(service.kind, service.hint, service.name);
    endpoint.firmware_version = service.version;
    endpoint.evidence = service.evidence;
    service.endpoints->push_back(std::move(endpoint));
  }

  DnsSdLayer& layer_;
  const DnsSdLaneHooks& hooks_;
  BonjourTypes types_;
  std::vector<std::unique_ptr<Browse>> browses_;  // outlive the operations that point at them
  Services fixed_services_;
  Services batch_services_;
  std::vector<Endpoint> result_;
  std::vector<Endpoint> others_;
};

}  // namespace

// Normalises first, so "_IPP._tcp.local." is stored as "_ipp._tcp.local". Creality names are
// tested before the syntax checks and so need not pass them. Once a set is full, further types are
// dropped without notice.
void BonjourTypes::add(std::uint32_t interface, std::string_view type) {
  if (!type.empty() && type.back() == '.') type.remove_suffix(1);
  std::string text = tessaline::core::ascii_lowered(type);
  if (creality_service(text) != BonjourService::Plain) {
    if (creality.size() < creality_max) creality.emplace(interface, std::move(text));
    return;
  }
  const std::size_t dot = text.find('.');
  // The first dot must sit at index 2 to 63, which leaves at least one character after the
  // underscore and keeps the label within 63 bytes.
  if (text.empty() || text.front() != '_' || dot == std::string::npos || dot < type_first_dot_min ||
      dot > type_first_dot_max) {
    return;
  }
  const std::string_view rest = std::string_view(text).substr(dot);
  if (rest != "._tcp.local" && rest != "._udp.local") return;
  if (!std::all_of(text.begin() + 1, text.begin() + static_cast<std::ptrdiff_t>(dot), type_name_byte)) return;
  // The fixed types are already browsed on each interface, so storing them would query them twice.
  if (std::find(fixed_stored_types.begin(), fixed_stored_types.end(), text) != fixed_stored_types.end()) return;
  if (others.size() < others_max) others.emplace(interface, std::move(text));
}

std::vector<Endpoint> advertised_printers(DnsSdLayer& layer, const DnsSdLaneHooks& hooks) {
  return Lane(layer, hooks).run();
}

// The temporary hooks live until the call returns, which is long enough for the reference Lane
// keeps. The default hook lists the LAN interfaces again for the browsing.
std::vector<Endpoint> advertised_printers() {
  MdnsDnsSd layer(lan_interfaces());
  return advertised_printers(layer, DnsSdLaneHooks{});
}

}  // namespace desktop
