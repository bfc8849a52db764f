/*
 * Sends one multicast DNS query from a socket of its own and hands on the replies that belong to
 * it. start has to succeed before receive can read anything; it leaves behind the socket, the
 * interface and the id, and receive checks every datagram against the last two. A datagram passes
 * the source check first, then the parser, then the header check, and whatever fails is dropped
 * without an error.
 */
#include "desktop/net/mdns/mdns_query.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "desktop/net/ipv4_address.h"
#include "desktop/net/socket_pending.h"

namespace desktop {
namespace {

namespace dns = tessaline::platform;

constexpr std::uint32_t mdns_group = 0xE00000FB;  // 224.0.0.251
// RFC 6762 section 11: every multicast DNS packet goes out with IP TTL 255.
constexpr int multicast_ttl = 255;

// The id is what ties a reply to its query. A failed or short getrandom falls back to a
// counter-like sequence whose step runs through all 65536 values before one repeats.
std::uint16_t random_id() {
  std::uint16_t id = 0;
  if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) {
    // Without the kernel's randomness the id still differs per query.
    static std::uint16_t fallback = 0x5A17;
    fallback = static_cast<std::uint16_t>(fallback * 31421u + 6927u);
    id = fallback;
  }
  return id;
}

// Takes both values in host byte order and swaps them here, so callers do not convert.
sockaddr_in ipv4_socket_address(std::uint32_t address, std::uint16_t port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  out.sin_addr.s_addr = htonl(address);
  return out;
}

}  // namespace

// arrived_on stays 0 when a datagram brought no packet information, which matches no interface
// that MdnsDnsSd hands out, as it refuses index 0.
bool mdns_source_accepted(const MdnsSource& source, const MdnsInterface& interface) {
  if (source.cut || source.port != mdns_port || source.arrived_on != interface.index) return false;
  return valid_host(source.address, interface.address, interface.netmask);
}

// Multicast replies usually carry id 0, but a responder answering a legacy unicast query repeats
// the query's id, so the comparison holds for the replies wanted here.
bool mdns_reply_accepted(const dns::DnsHeader& header, std::uint16_t id) {
  return header.id == id && (header.flags & dns::dns_flag_response) != 0 && dns::dns_opcode(header) == 0 &&
         dns::dns_rcode(header) == 0;
}

MdnsError MdnsQuery::start(const MdnsInterface& interface, const std::vector<dns::DnsQuestion>& questions) {
  interface_ = interface;
  socket_.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP));
  if (!socket_.valid()) return MdnsError::socket_failed;
  const int fd = socket_.get();

  ip_mreqn outgoing{};
  outgoing.imr_ifindex = static_cast<int>(interface.index);
  outgoing.imr_address.s_addr = htonl(interface.address);
  const int ttl = multicast_ttl;
  // Our own query is not looped back to a responder on this machine: the
  // machine's own services are not printers on the LAN.
  const int loop = 0;
  const int on = 1;
  // Port 0 lets the kernel pick a free port.
  const sockaddr_in local = ipv4_socket_address(interface.address, 0);
  // All options are set before the query goes out: the first three shape how it is sent, and
  // IP_PKTINFO has to be on before the first reply arrives, or that reply would lack its
  // interface.
  if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    // Closing the socket makes a later receive fail at its first check instead of reading from a
    // half-prepared one.
    socket_.reset();
    return MdnsError::socket_failed;
  }

  id_ = random_id();
  const std::string query = dns::dns_query(id_, questions);
  const sockaddr_in group = ipv4_socket_address(mdns_group, mdns_port);
  const ssize_t sent =
      sendto(fd, query.data(), query.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&group), sizeof group);
  // Covers both an error (-1) and a short send.
  if (sent != static_cast<ssize_t>(query.size())) {
    socket_.reset();
    return MdnsError::send_failed;
  }
  return MdnsError::none;
}

// One buffer serves all rounds, so the views given to the callback hold only until it returns;
// whatever should last has to be copied.
MdnsError MdnsQuery::receive(const Reply& reply) {
  if (!socket_.valid()) return MdnsError::receive_failed;
  std::string buffer(mdns_max_message_bytes, '\0');
  // Every round counts, including interrupted calls and dropped datagrams, so the work stays
  // bounded at 64 rounds. Datagrams left over wait for the next call.
  for (std::size_t count = 0; count < mdns_datagrams_per_receive; ++count) {
    sockaddr_in from{};
    iovec part{buffer.data(), buffer.size()};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control{};
    // Built anew each round because recvmsg overwrites the lengths and flags in it.
    msghdr header{};
    header.msg_name = &from;
    header.msg_namelen = sizeof from;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control.data();
    header.msg_controllen = control.size();
    const ssize_t got = recvmsg(socket_.get(), &header, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (socket_pending()) return MdnsError::none;
      // An ICMP error for the query is taken by this call; the socket goes on.
      if (errno == ECONNREFUSED || errno == EHOSTUNREACH || errno == ENETUNREACH) continue;
      return MdnsError::receive_failed;
    }
    MdnsSource source;
    // Cut control data counts as well, since the packet information may be what was lost.
    source.cut = (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    if (header.msg_namelen != sizeof from || from.sin_family != AF_INET) continue;
    source.address = ntohl(from.sin_addr.s_addr);
    source.port = ntohs(from.sin_port);
    for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr; item = CMSG_NXTHDR(&header, item)) {
      if (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        // Copied bytewise because the control data need not be aligned for an in_pktinfo.
        std::copy_n(reinterpret_cast<const unsigned char*>(CMSG_DATA(item)), sizeof info,
                    reinterpret_cast<unsigned char*>(&info));
        source.arrived_on = static_cast<std::uint32_t>(info.ipi_ifindex);
      }
    }
    if (!mdns_source_accepted(source, interface_)) continue;
    const std::string_view datagram(buffer.data(), static_cast<std::size_t>(got));
    dns::DnsMessage message;
    if (dns::parse_dns_message(datagram, message) != dns::DnsParseError::none) continue;
    if (!mdns_reply_accepted(message.header, id_)) continue;
    reply(datagram, message);
  }
  return MdnsError::none;
}

}  // namespace desktop
