/*
 * Checks the arguments of the four DNS-SD calls, builds the wire names to ask for and starts a
 * query whose replies go to the caller's callback. A call with good arguments ends in
 * start_operation, which joins an MdnsQuery and the answers object of its kind in one
 * MdnsOperation. The caller receives that object only once the query has been sent. After that the
 * caller drives it: process_result reads the waiting datagrams, passes them through the answers
 * and calls back before it returns.
 */
#include "desktop/net/mdns/mdns_dns_sd.h"

#include <utility>

#include "core/text/ascii_text.h"
#include "desktop/net/mdns/dns_sd_answers.h"
#include "platform/dns_sd/dns_name.h"

namespace desktop {
namespace {

namespace dns = tessaline::platform;

DnsSdError layer_error(MdnsError error) {
  switch (error) {
    case MdnsError::none:
      return DnsSdError::none;
    case MdnsError::socket_failed:
      return DnsSdError::socket_failed;
    case MdnsError::send_failed:
      return DnsSdError::send_failed;
    case MdnsError::receive_failed:
      break;
  }
  // receive_failed ends here, as would a value outside the enum, so the function has a result on
  // every path.
  return DnsSdError::receive_failed;
}

// One operation: its query and the answers of its kind, handed to its callback.
template <typename Answers, typename Callback>
class MdnsOperation : public DnsSdOperation {
 public:
  MdnsOperation(Answers answers, Callback callback) : answers_(std::move(answers)), callback_(std::move(callback)) {}

  MdnsError start(const MdnsInterface& interface, const std::vector<dns::DnsQuestion>& questions) {
    return query_.start(interface, questions);
  }

  int descriptor() const override { return query_.descriptor(); }

  DnsSdError process_result() override {
    // The callback runs inside receive, and both loops go on using this object's members after it
    // returns. The operation therefore has to stay alive until process_result is done.
    return layer_error(query_.receive([this](std::string_view datagram, const dns::DnsMessage& message) {
      for (const auto& reply : answers_.take(datagram, message)) {
        // With an empty callback take has still run, so the answers go on tracking what is known.
        if (callback_) callback_(reply);
      }
    }));
  }

 private:
  MdnsQuery query_;
  // Lives as long as the query, so a record repeated in a later process_result call is recognised.
  Answers answers_;
  Callback callback_;
};

// Leaves operation either empty, with an error returned, or holding a query that is already sent.
// The new object stays local until start succeeds, so a failed start destroys it and the caller
// never sees it.
template <typename Answers, typename Callback>
DnsSdError start_operation(DnsSdOperationPtr& operation, const std::optional<MdnsInterface>& interface,
                           std::vector<dns::DnsQuestion> questions, Answers answers, Callback callback) {
  operation.reset();
  if (!interface) return DnsSdError::no_interface;
  auto started = std::make_unique<MdnsOperation<Answers, Callback>>(std::move(answers), std::move(callback));
  const MdnsError error = started->start(*interface, questions);
  if (error != MdnsError::none) return layer_error(error);
  operation = std::move(started);
  return DnsSdError::none;
}

dns::DnsQuestion question(std::string name, std::uint16_t type) {
  dns::DnsQuestion out;
  out.name = std::move(name);
  out.type = type;
  out.klass = dns::dns_class_in;
  return out;
}

}  // namespace

// Works on wire names, where each label follows its length byte and a zero byte ends the name.
// "_ipp._tcp" is 11 bytes (1+4+1+4+1) and "local." is 7 (1+5+1), the length given below so that
// the comparison includes the final zero. An empty domain means "local.".
std::optional<std::string> dns_sd_service_name(const std::string& type, const std::string& domain) {
  const std::optional<std::string> type_wire = dns::dns_name_wire(type);
  const std::optional<std::string> domain_wire = dns::dns_name_wire(domain.empty() ? std::string("local.") : domain);
  if (!type_wire || !domain_wire ||
      !tessaline::core::ascii_equal_ignoring_case(*domain_wire, std::string_view("\5local\0", 7))) {
    return std::nullopt;
  }
  const std::string_view name = dns::dns_first_label(*type_wire);
  const std::string_view transport = dns::dns_first_label(dns::dns_parent_name(*type_wire));
  const std::string_view rest = dns::dns_parent_name(dns::dns_parent_name(*type_wire));
  // A lone underscore is no name, and a rest of one byte, the closing zero, means that exactly two
  // labels were given.
  if (name.size() < 2 || name.front() != '_' || rest.size() != 1) return std::nullopt;
  if (!tessaline::core::ascii_equal_ignoring_case(transport, "_tcp") &&
      !tessaline::core::ascii_equal_ignoring_case(transport, "_udp")) {
    return std::nullopt;
  }
  // The type's closing zero has to go, or the name would end before the domain. With "_ipp._tcp"
  // that leaves 10 bytes, and 17 once the domain is appended.
  std::string wire = type_wire->substr(0, type_wire->size() - 1);
  wire.append(*domain_wire);
  return wire;
}

MdnsDnsSd::MdnsDnsSd(std::vector<LanInterface> interfaces) : interfaces_(std::move(interfaces)) {}

// Index 0 matches nothing, so an operation has to name its interface; otherwise start_operation
// reports no_interface.
std::optional<MdnsInterface> MdnsDnsSd::interface_of(std::uint32_t index) const {
  for (const LanInterface& lan : interfaces_) {
    if (index != 0 && lan.index == index) return MdnsInterface{lan.index, lan.address, lan.netmask};
  }
  return std::nullopt;
}

// The reset comes before the checks so that a bad parameter, too, leaves the caller without an old
// operation. The flags are ignored. The same wire name goes into the question and the answers,
// which is how replies are matched to it.
DnsSdError MdnsDnsSd::query_record(DnsSdOperationPtr& operation, std::uint32_t, std::uint32_t interface,
                                   const std::string& name, std::uint16_t type, std::uint16_t klass,
                                   DnsSdRecordCallback callback) {
  operation.reset();
  const std::optional<std::string> wire = dns::dns_name_wire(name);
  if (!wire || klass != dns::dns_class_in) return DnsSdError::bad_param;
  return start_operation(operation, interface_of(interface), {question(*wire, type)},
                         RecordAnswers(*wire, type, klass, interface), std::move(callback));
}

DnsSdError MdnsDnsSd::browse(DnsSdOperationPtr& operation, std::uint32_t, std::uint32_t interface,
                             const std::string& type, const std::string& domain, DnsSdBrowseCallback callback) {
  operation.reset();
  const std::optional<std::string> service = dns_sd_service_name(type, domain);
  // The text below drops the 7 bytes of the domain and closes the name again: 17 bytes become 10,
  // plus a zero. Replies then say "local." however the caller spelled the domain.
  if (!service) return DnsSdError::bad_param;
  // Replies name the type and domain as the platform's API does: with the final dot.
  std::string type_text = dns::dns_name_text(service->substr(0, service->size() - 7) + std::string(1, '\0'));
  return start_operation(operation, interface_of(interface), {question(*service, dns::dns_type_ptr)},
                         BrowseAnswers(*service, std::move(type_text), "local.", interface), std::move(callback));
}

// Asks for SRV and TXT of one instance in a single query, so both kinds of answer carry the same
// id and reach the same ResolveAnswers. The instance name is added as a label of its own, not read
// as dotted text like the type.
DnsSdError MdnsDnsSd::resolve(DnsSdOperationPtr& operation, std::uint32_t, std::uint32_t interface,
                              const std::string& name, const std::string& type, const std::string& domain,
                              DnsSdResolveCallback callback) {
  operation.reset();
  const std::optional<std::string> service = dns_sd_service_name(type, domain);
  std::string instance;
  if (!service || !dns::append_dns_label(instance, name)) return DnsSdError::bad_param;
  instance.append(*service);
  // Checked on the joined name, since the label and the service can each fit while the two
  // together do not.
  if (instance.size() > dns::dns_name_max_bytes) return DnsSdError::bad_param;
  return start_operation(operation, interface_of(interface),
                         {question(instance, dns::dns_type_srv), question(instance, dns::dns_type_txt)},
                         ResolveAnswers(instance, interface), std::move(callback));
}

// A wire name under 2 bytes is just the closing zero, the root, which is no host. Only IPv4 is
// served, as the answers read A records.
DnsSdError MdnsDnsSd::address_info(DnsSdOperationPtr& operation, std::uint32_t, std::uint32_t interface,
                                   std::uint32_t protocol, const std::string& host, DnsSdAddressCallback callback) {
  operation.reset();
  const std::optional<std::string> wire = dns::dns_name_wire(host);
  if (!wire || wire->size() < 2 || protocol != dns_sd_protocol_ipv4) return DnsSdError::bad_param;
  return start_operation(operation, interface_of(interface), {question(*wire, dns::dns_type_a)},
                         AddressAnswers(*wire, interface), std::move(callback));
}

}  // namespace desktop
