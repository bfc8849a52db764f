#pragma once
// One multicast DNS query of one operation: its own UDP socket on an
// ephemeral port bound to the interface's address, one legacy-unicast query
// (RFC 6762 section 6.7) sent once to 224.0.0.251:5353 on that interface,
// and the replies that answer it. Port 5353 is never bound, so the query
// works beside a responder such as avahi-daemon on the same machine.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "desktop/net/scoped_fd.h"
#include "platform/dns_sd/dns_message.h"

namespace desktop {

inline constexpr std::uint16_t mdns_port = 5353;
// RFC 6762 section 17: a multicast DNS message may fill a 9000-byte jumbo frame.
inline constexpr std::size_t mdns_max_message_bytes = 9000;
// Datagrams read per receive call: a flood cannot hold the caller's thread.
inline constexpr std::size_t mdns_datagrams_per_receive = 64;

struct MdnsInterface {
  std::uint32_t index = 0;
  std::uint32_t address = 0;  // host byte order
  std::uint32_t netmask = 0;  // host byte order
};

enum class MdnsError : std::uint8_t { none, socket_failed, send_failed, receive_failed };

// Where a datagram came from and how it arrived.
struct MdnsSource {
  std::uint32_t address = 0;  // host byte order
  std::uint16_t port = 0;
  std::uint32_t arrived_on = 0;  // interface index
  bool cut = false;              // longer than the receive buffer
};

// A reply counts only from port 5353 of another host on the interface's own
// subnet, received on that interface and not cut short.
bool mdns_source_accepted(const MdnsSource& source, const MdnsInterface& interface);

// ... and only when it answers this query: our id, a response, a standard
// query's opcode, no error.
bool mdns_reply_accepted(const tessaline::platform::DnsHeader& header, std::uint16_t id);

class MdnsQuery {
 public:
  using Reply = std::function<void(std::string_view datagram, const tessaline::platform::DnsMessage& message)>;

  // Opens the socket and sends the query with a random id.
  MdnsError start(const MdnsInterface& interface, const std::vector<tessaline::platform::DnsQuestion>& questions);

  int descriptor() const { return socket_.get(); }

  // Reads the datagrams that wait (at most mdns_datagrams_per_receive) and
  // hands every accepted reply that parses to `reply`.
  MdnsError receive(const Reply& reply);

 private:
  ScopedFd socket_;
  MdnsInterface interface_;
  std::uint16_t id_ = 0;
};

}  // namespace desktop
