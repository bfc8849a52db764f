/*
 * Asks the kernel's routing over a netlink socket and turns the replies into a host route or an
 * interface name. Both questions run alike: open a fresh socket, send a request with a new
 * sequence number, then let read_replies hand the matching messages to a lambda, which decodes
 * them with route_attributes and decides whether to go on. The host question stops at the first
 * route it can decode, while the default-route question reads a whole dump and keeps the best. A
 * failed exchange gives an empty result. The sequence counter is the only state that calls share.
 */
#include "desktop/net/route_lookup.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>

#include "desktop/net/scoped_fd.h"

namespace desktop {
namespace {

// The kernel answers at once; a second is a generous bound for a stalled reply.
constexpr int reply_timeout_seconds = 1;
constexpr std::size_t receive_bytes = 32768;

// Owns the socket for one question. A constructor failure leaves the descriptor invalid, which
// send_request reports as false; read_replies does not check for it, so it may only follow a
// successful send.
class NetlinkSocket {
 public:
  NetlinkSocket() : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
    if (!fd_.valid()) return;
    timeval timeout{};
    // The limit holds for each recvfrom, not for the exchange, so a dump in several datagrams may
    // take longer in total.
    timeout.tv_sec = reply_timeout_seconds;
    // nl_pid stays 0, so the kernel picks a port id for the socket and several can be open at
    // once.
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
        bind(fd_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      fd_.reset();
    }
  }

  bool send_request(const void* request, std::size_t length) {
    if (!fd_.valid()) return false;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const ssize_t sent =
        sendto(fd_.get(), request, length, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    return sent == static_cast<ssize_t>(length);
  }

  // Hands every reply message of sequence `seq` to `visit` until the visitor
  // says stop (false) or the kernel ends a dump. Returns false when the
  // exchange itself fails (receive error or time-out).
  bool read_replies(std::uint32_t seq, const std::function<bool(const nlmsghdr&)>& visit) {
    std::array<unsigned char, receive_bytes> buffer{};
    for (;;) {
      sockaddr_nl from{};
      socklen_t from_length = sizeof from;
      const ssize_t got =
          recvfrom(fd_.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
      // Port id 0 is the kernel; a datagram from any other sender ends the exchange as a failure.
      if (got <= 0 || from.nl_pid != 0) return false;
      int remaining = static_cast<int>(got);
      // The kernel's NLMSG_OK compares the u32 message length with the int
      // it is given; clang warns about that inside the macro, gcc does not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, remaining); h = NLMSG_NEXT(h, remaining)) {
        // Messages that answer some other request are passed over.
        if (h->nlmsg_seq != seq) continue;
        if (h->nlmsg_type == NLMSG_DONE) return true;
        // A single route answer has no NLMSG_DONE after it, so its visitor must return false, or
        // the next recvfrom would wait for the time-out. The header points into the buffer, which
        // the next receive overwrites: visitors must copy what they keep.
        if (!visit(*h)) return true;
      }
#pragma GCC diagnostic pop
    }
  }

 private:
  ScopedFd fd_;
};

// Atomic, so threads asking at the same time get different numbers.
std::uint32_t next_sequence() {
  static std::atomic<std::uint32_t> counter{1};
  return counter.fetch_add(1);
}

// The attributes of one route message that the two questions read.
struct RouteAttributes {
  bool has_gateway = false;
  std::uint32_t output_interface = 0;
  std::uint32_t table = 0;
  std::uint32_t metric = 0;
};

template <typename T>
bool read_attribute(const rtattr& attribute, T& out) {
  // A payload that is too short leaves `out` as it was, so the caller's default stands. The copy
  // avoids reading through a pointer that may not be aligned for T.
  if (RTA_PAYLOAD(&attribute) < sizeof(T)) return false;
  std::memcpy(&out, RTA_DATA(&attribute), sizeof(T));
  return true;
}

// Gives nothing for messages that are not routes or are too short for an rtmsg. Attributes the
// kernel left out keep their defaults: a route without RTA_PRIORITY counts as metric 0, the most
// preferred.
std::optional<RouteAttributes> route_attributes(const nlmsghdr& header) {
  if (header.nlmsg_type != RTM_NEWROUTE || header.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return std::nullopt;
  const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&header));
  RouteAttributes out;
  // The header field has only 8 bits; an RTA_TABLE attribute, when present, replaces it with the
  // full 32-bit table number.
  out.table = route->rtm_table;
  int remaining = static_cast<int>(RTM_PAYLOAD(&header));
  for (const rtattr* a = RTM_RTA(route); RTA_OK(a, remaining); a = RTA_NEXT(a, remaining)) {
    switch (a->rta_type) {
      case RTA_GATEWAY:
      case RTA_VIA:
        out.has_gateway = true;
        break;
      case RTA_OIF:
        read_attribute(*a, out.output_interface);
        break;
      case RTA_TABLE:
        read_attribute(*a, out.table);
        break;
      case RTA_PRIORITY:
        read_attribute(*a, out.metric);
        break;
      case RTA_MULTIPATH: {
        // A multipath default route: its first hop stands for it.
        if (RTA_PAYLOAD(a) < sizeof(rtnexthop)) break;
        const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(a));
        if (hop->rtnh_len < sizeof(rtnexthop) || hop->rtnh_len > RTA_PAYLOAD(a)) break;
        // An interface already read from RTA_OIF is kept.
        if (out.output_interface == 0) out.output_interface = static_cast<std::uint32_t>(hop->rtnh_ifindex);
        // The hop's length includes its own 8-byte header: a length of 16 leaves 8 bytes, room for
        // one IPv4 gateway attribute (4 of header, 4 of address).
        int hop_remaining = static_cast<int>(hop->rtnh_len - RTNH_LENGTH(0));
        for (const rtattr* h = RTNH_DATA(hop); RTA_OK(h, hop_remaining); h = RTA_NEXT(h, hop_remaining)) {
          if (h->rta_type == RTA_GATEWAY || h->rta_type == RTA_VIA) out.has_gateway = true;
        }
        break;
      }
      default:
        break;
    }
  }
  return out;
}

// The message as it goes out, so the order of the fields matters: netlink header, route header,
// then room for one 4-byte attribute.
struct RouteRequest {
  nlmsghdr header;
  rtmsg route;
  std::array<unsigned char, RTA_SPACE(sizeof(std::uint32_t))> attributes;
};

}  // namespace

std::optional<HostRoute> route_to_host(std::uint32_t host) {
  NetlinkSocket netlink;
  RouteRequest request{};
  // 16 bytes of netlink header, 12 of rtmsg and 8 of attribute make 36, the number of bytes sent.
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg) + RTA_SPACE(sizeof(std::uint32_t)));
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = next_sequence();
  request.route.rtm_family = AF_INET;
  request.route.rtm_dst_len = 32;
  auto* destination = reinterpret_cast<rtattr*>(request.attributes.data());
  destination->rta_type = RTA_DST;
  destination->rta_len = static_cast<unsigned short>(RTA_LENGTH(sizeof(std::uint32_t)));
  // Netlink carries addresses in network byte order, while callers pass host order.
  const std::uint32_t wire = htonl(host);
  std::memcpy(RTA_DATA(destination), &wire, sizeof wire);
  if (!netlink.send_request(&request, request.header.nlmsg_len)) return std::nullopt;

  std::optional<HostRoute> answer;
  netlink.read_replies(request.header.nlmsg_seq, [&](const nlmsghdr& h) {
    // NLMSG_ERROR: no route (unreachable, prohibited) or a failed query.
    if (h.nlmsg_type == NLMSG_ERROR) return false;
    const std::optional<RouteAttributes> attributes = route_attributes(h);
    if (!attributes) return true;
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&h));
    HostRoute found;
    found.interface_index = attributes->output_interface;
    found.local_address = route->rtm_type == RTN_LOCAL;
    // A route of another type, or one without an interface, still gives an answer, but with
    // reachable false; callers must test the field as well as the optional.
    found.reachable = (route->rtm_type == RTN_UNICAST || found.local_address) && found.interface_index != 0;
    found.direct = !attributes->has_gateway;
    answer = found;
    return false;
  });
  return answer;
}

std::string primary_interface_name() {
  NetlinkSocket netlink;
  struct {
    nlmsghdr header;
    rtmsg route;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  // The dump flag asks for the whole IPv4 table, so the choice of route is made here, message by
  // message.
  request.header.nlmsg_seq = next_sequence();
  request.route.rtm_family = AF_INET;
  if (!netlink.send_request(&request, request.header.nlmsg_len)) return {};

  std::uint32_t best_interface = 0;
  std::uint32_t best_metric = std::numeric_limits<std::uint32_t>::max();
  bool found = false;
  bool failed = false;
  const bool complete = netlink.read_replies(request.header.nlmsg_seq, [&](const nlmsghdr& h) {
    if (h.nlmsg_type == NLMSG_ERROR) {
      failed = true;
      return false;
    }
    const std::optional<RouteAttributes> attributes = route_attributes(h);
    if (!attributes) return true;
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&h));
    const bool default_route = route->rtm_dst_len == 0 && route->rtm_type == RTN_UNICAST;
    if (!default_route || attributes->table != RT_TABLE_MAIN || attributes->output_interface == 0) return true;
    // The strict comparison keeps the first among equals: metrics 600, 100, 100 select the second
    // route. Testing `found` lets a first route win even when its metric is the largest 32-bit
    // value.
    if (!found || attributes->metric < best_metric) {
      found = true;
      best_metric = attributes->metric;
      best_interface = attributes->output_interface;
    }
    return true;
  });
  // A dump that broke off is discarded even if a route was found, since an unread one might have a
  // lower metric.
  if (!complete || failed || !found) return {};
  std::array<char, IF_NAMESIZE> name{};
  // The lookup fails if the interface has gone since the dump; the result is then empty too.
  if (if_indextoname(best_interface, name.data()) == nullptr) return {};
  return name.data();
}

}  // namespace desktop
