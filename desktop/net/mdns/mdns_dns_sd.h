#pragma once
// The engine's DNS-SD layer: each operation is one multicast DNS query of
// its own (mdns_query.h) on one LAN interface, read through the answers of
// its kind (dns_sd_answers.h). No daemon and no cache: an operation hears
// the replies to its one query, for as long as its caller keeps it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/net/lan_interfaces.h"
#include "desktop/net/mdns/dns_sd.h"
#include "desktop/net/mdns/mdns_query.h"

namespace desktop {

class MdnsDnsSd : public DnsSdLayer {
 public:
  // Operations run only on these interfaces (by index; the first address
  // listed for an index is the one queries go out from).
  explicit MdnsDnsSd(std::vector<LanInterface> interfaces);

  DnsSdError query_record(DnsSdOperationPtr& operation, std::uint32_t flags, std::uint32_t interface,
                          const std::string& name, std::uint16_t type, std::uint16_t klass,
                          DnsSdRecordCallback callback) override;
  DnsSdError browse(DnsSdOperationPtr& operation, std::uint32_t flags, std::uint32_t interface,
                    const std::string& type, const std::string& domain, DnsSdBrowseCallback callback) override;
  DnsSdError resolve(DnsSdOperationPtr& operation, std::uint32_t flags, std::uint32_t interface,
                     const std::string& name, const std::string& type, const std::string& domain,
                     DnsSdResolveCallback callback) override;
  DnsSdError address_info(DnsSdOperationPtr& operation, std::uint32_t flags, std::uint32_t interface,
                          std::uint32_t protocol, const std::string& host, DnsSdAddressCallback callback) override;

 private:
  std::optional<MdnsInterface> interface_of(std::uint32_t index) const;

  std::vector<LanInterface> interfaces_;
};

// The wire name of a service type in a domain ("_ipp._tcp" in "local."):
// two labels, the first an underscore and a name, the second "_tcp" or
// "_udp", then the domain, which multicast DNS only knows as "local".
// Nothing for anything else.
std::optional<std::string> dns_sd_service_name(const std::string& type, const std::string& domain);

}  // namespace desktop
