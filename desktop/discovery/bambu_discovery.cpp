#include "desktop/discovery/bambu_discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "desktop/clock/engine_clock.h"
#include "desktop/net/local_peer.h"
#include "desktop/net/local_subnet.h"
#include "desktop/net/peer_datagram.h"
#include "platform/discovery/discovery_recognisers.h"
#include "platform/printers/bambu/bambu_models.h"

namespace desktop {
namespace {

constexpr std::uint16_t announce_port_a = 1990;
constexpr std::uint16_t announce_port_b = 2021;
constexpr std::uint16_t search_port = 1900;
constexpr const char* ssdp_group = "239.255.255.250";
constexpr std::uint64_t window_ms = 32000;
constexpr std::uint64_t search_interval_ms = 1000;
constexpr std::uint64_t max_searches = 5;
constexpr int reads_per_socket = 12;
constexpr std::size_t max_peers_per_poll = 16;
constexpr std::size_t max_datagram_bytes = 1536;
constexpr std::string_view search =
    "M-SEARCH * HTTP/1.1\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "MAN: \"ssdp:discover\"\r\n"
    "MX: 2\r\n"
    "ST: urn:bambulab-com:device:3dprinter:1\r\n"
    "\r\n";

bool set_flag(int fd, int level, int option) {
  const int on = 1;
  return setsockopt(fd, level, option, &on, sizeof on) == 0;
}

// Binds to the wildcard address and `port`; when another program holds the
// port in a way that cannot be shared, to the group address and the port
// instead: the printers' multicast announcements still arrive there, though
// broadcasts and replies to this computer's own address do not.
bool bind_announcement_port(int socket, std::uint16_t port, const in_addr& group) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) return true;
  if (errno != EADDRINUSE) return false;
  local.sin_addr = group;
  return bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

// One announcement socket on `port`, joined to the SSDP group on the LAN
// interface. The port is shared (address and port reuse): printers send
// their port-2021 announcements to the broadcast address, and a slicer on
// the same computer often holds that port; sharing it lets both hear every
// broadcast, where a socket bound to the group address alone would never
// see one. Invalid when any step fails.
ScopedFd announcement_socket(std::uint16_t port, std::uint32_t lan_address) {
  ScopedFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) return socket;
  ip_mreq membership{};
  inet_pton(AF_INET, ssdp_group, &membership.imr_multiaddr);
  membership.imr_interface.s_addr = htonl(lan_address);
  const in_addr interface_address{htonl(lan_address)};
  const bool ready = set_flag(socket.get(), SOL_SOCKET, SO_REUSEADDR) &&
                     set_flag(socket.get(), SOL_SOCKET, SO_REUSEPORT) &&
                     bind_announcement_port(socket.get(), port, membership.imr_multiaddr) &&
                     setsockopt(socket.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0 &&
                     setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_IF, &interface_address,
                                sizeof interface_address) == 0;
  if (!ready) socket.reset();
  return socket;
}

bool known(const std::vector<BambuPeer>& peers, const std::string& address) {
  return std::any_of(peers.begin(), peers.end(), [&address](const BambuPeer& peer) { return peer.address == address; });
}

}  // namespace

BambuDiscovery::BambuDiscovery(std::string target) : target_(std::move(target)) {
  const std::optional<LocalSubnet> lan = default_printer_lan();
  if (!lan || lan->address == 0) return;
  if (!target_.empty() && !local_peer(target_)) return;
  socket_1990_ = announcement_socket(announce_port_a, lan->address);
  socket_2021_ = announcement_socket(announce_port_b, lan->address);
  if (socket_1990_.valid() || socket_2021_.valid()) window_end_ms_ = now_ms() + window_ms;
}

bool BambuDiscovery::awaiting_announcement() const { return now_ms() < window_end_ms_; }

std::vector<BambuPeer> BambuDiscovery::poll() {
  std::vector<BambuPeer> peers;
  if (window_end_ms_ == 0) return peers;
  const std::uint64_t now = now_ms();
  const bool due = searches_ < max_searches && now >= next_search_ms_;
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  destination.sin_port = htons(search_port);
  if (due) {
    ++searches_;
    next_search_ms_ = now + search_interval_ms;
    // With a target the searches alternate, the first one to the target.
    const bool to_target = !target_.empty() && searches_ % 2 == 1;
    inet_pton(AF_INET, to_target ? target_.c_str() : ssdp_group, &destination.sin_addr);
  }
  for (const ScopedFd* socket : {&socket_1990_, &socket_2021_}) {
    if (!socket->valid()) continue;
    if (due) {
      // A lost search is no fault: the next one, or an announcement, follows.
      sendto(socket->get(), search.data(), search.size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    }
    read_peers(socket->get(), peers);
  }
  return peers;
}

void BambuDiscovery::read_peers(int socket, std::vector<BambuPeer>& peers) const {
  // One byte more than a datagram may have, so that a longer one shows itself.
  std::array<char, max_datagram_bytes + 1> buffer{};
  PeerDatagram datagram;
  for (int read = 0; read < reads_per_socket && peers.size() < max_peers_per_poll; ++read) {
    const DatagramRead got = read_peer_datagram(socket, buffer, target_, datagram);
    if (got == DatagramRead::none) return;
    if (got != DatagramRead::taken) continue;
    const std::string& sender = datagram.source;
    std::optional<tessaline::platform::BambuAdvertisement> advertisement =
        tessaline::platform::discovery_bambu_advertisement(datagram.bytes);
    if (!advertisement || known(peers, sender)) continue;
    using tessaline::platform::BambuPrinterModel;
    BambuPrinterModel model = tessaline::platform::bambu_model_from_identity(advertisement->model, {});
    if (model == BambuPrinterModel::unknown) model = tessaline::platform::bambu_model_from_serial(advertisement->serial);
    BambuPeer peer;
    peer.address = sender;
    peer.identity.protocol = tessaline::core::PrinterProtocol::bambu_lan;
    peer.identity.model = tessaline::platform::bambu_model_name(model);
    peer.identity.serial = std::move(advertisement->serial);
    peer.identity.supported = true;
    peers.push_back(std::move(peer));
  }
}

}  // namespace desktop
