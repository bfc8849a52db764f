#pragma once
// The DNS Service Discovery operations the discovery lane calls, as one small
// interface: a record query, a browse for instances of a service type, a
// resolve of one instance (host, port and TXT record together) and an IPv4
// address lookup of a host. Each started operation owns one descriptor that
// becomes readable when answers wait; processing it hands them to the
// operation's callback on the caller's thread; destroying it ends the
// operation, and no callback comes after that. The engine's layer is the
// multicast DNS client (mdns_dns_sd.h); tests put scripted layers in.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace desktop {

// Reply flag: the answer is new (absent: a record the operation reported
// before has gone away).
inline constexpr std::uint32_t dns_sd_flag_add = 0x2;
// Request flag: ask multicast DNS even for a name outside "local.". Every
// query of the engine's layer is multicast, so it changes nothing there.
inline constexpr std::uint32_t dns_sd_flag_force_multicast = 0x400;
// Address lookup protocol: IPv4, the only one the engine's layer offers.
inline constexpr std::uint32_t dns_sd_protocol_ipv4 = 0x1;

enum class DnsSdError : std::uint8_t {
  none,
  bad_param,       // a name, type, domain or protocol the layer cannot ask for
  no_interface,    // the interface index is no LAN interface of this machine
  socket_failed,   // the operation's socket could not be set up
  send_failed,     // the query could not be sent
  receive_failed,  // the socket failed while answers were read
};

struct DnsSdRecordReply {
  std::uint32_t flags = 0;
  std::uint32_t interface = 0;
  std::string name;  // escaped dotted text of the record's owner
  std::uint16_t type = 0;
  std::uint16_t klass = 0;
  std::string data;  // record data; a PTR's name in wire form with compression expanded
  std::uint32_t ttl = 0;
};

struct DnsSdBrowseReply {
  std::uint32_t flags = 0;
  std::uint32_t interface = 0;
  std::string name;    // the instance name, unescaped
  std::string type;    // "_ipp._tcp."
  std::string domain;  // "local."
};

struct DnsSdResolveReply {
  std::uint32_t flags = 0;
  std::uint32_t interface = 0;
  std::string full_name;    // escaped dotted text
  std::string host_target;  // escaped dotted text, with the final dot
  std::uint16_t port = 0;   // host byte order
  std::string txt;          // the TXT record's data (one 0 byte when empty)
};

struct DnsSdAddressReply {
  std::uint32_t flags = 0;
  std::uint32_t interface = 0;
  std::string host;           // escaped dotted text
  std::uint32_t address = 0;  // IPv4, host byte order
  std::uint32_t ttl = 0;
};

using DnsSdRecordCallback = std::function<void(const DnsSdRecordReply&)>;
using DnsSdBrowseCallback = std::function<void(const DnsSdBrowseReply&)>;
using DnsSdResolveCallback = std::function<void(const DnsSdResolveReply&)>;
using DnsSdAddressCallback = std::function<void(const DnsSdAddressReply&)>;

class DnsSdOperation {
 public:
  virtual ~DnsSdOperation() = default;
  DnsSdOperation() = default;
  DnsSdOperation(const DnsSdOperation&) = delete;
  DnsSdOperation& operator=(const DnsSdOperation&) = delete;

  // Readable when answers wait; owned by the operation.
  virtual int descriptor() const = 0;
  // Hands every answer that waits to the callback. An error means the
  // operation can give nothing more.
  virtual DnsSdError process_result() = 0;
};

using DnsSdOperationPtr = std::unique_ptr<DnsSdOperation>;

class DnsSdLayer {
 public:
  virtual ~DnsSdLayer() = default;

  // Each sets `operation` on success and leaves it empty on failure.
  // `name` is escaped dotted text ("_services._dns-sd._udp.local.").
  virtual DnsSdError query_record(DnsSdOperationPtr& operation, std::uint32_t flags, std::uint32_t interface,
                                  const std::string& name, std::uint16_t type, std::uint16_t klass,
                                  DnsSdRecordCallback callback) = 0;
  // `type` is "_name._tcp" or "_name._udp" (a final dot allowed); `domain` "local.".
  virtual DnsSdError browse(DnsSdOperationPtr& operation, std::uint32_t flags, std::uint32_t interface,
                            const std::string& type, const std::string& domain, DnsSdBrowseCallback callback) = 0;
  // `name` is the instance name as a browse reply gave it (unescaped).
  virtual DnsSdError resolve(DnsSdOperationPtr& operation, std::uint32_t flags, std::uint32_t interface,
                             const std::string& name, const std::string& type, const std::string& domain,
                             DnsSdResolveCallback callback) = 0;
  // `host` is escaped dotted text, as a resolve reply gave it.
  virtual DnsSdError address_info(DnsSdOperationPtr& operation, std::uint32_t flags, std::uint32_t interface,
                                  std::uint32_t protocol, const std::string& host,
                                  DnsSdAddressCallback callback) = 0;
};

}  // namespace desktop
