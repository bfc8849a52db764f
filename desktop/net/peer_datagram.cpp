/*
 * Takes one waiting UDP datagram without blocking and fills the caller's PeerDatagram only after
 * size, address family and sender have passed.
 */
#include "desktop/net/peer_datagram.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "desktop/net/ipv4_address.h"
#include "desktop/net/local_peer.h"

namespace desktop {

DatagramRead read_peer_datagram(int fd, std::span<char> buffer, std::string_view target, PeerDatagram& datagram) {
  if (buffer.size() < 2) return DatagramRead::none;
  sockaddr_in from{};
  socklen_t from_length = sizeof from;
  ssize_t got = -1;
  do {
    // recvfrom overwrites the length, so each retry must start from the full size.
    from_length = sizeof from;
    got = recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_length);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return DatagramRead::none;
  const auto size = static_cast<std::size_t>(got);
  // A full buffer may mean a cut datagram: with 1025 bytes, at most 1024 are accepted.
  if (size == 0 || size >= buffer.size()) return DatagramRead::dropped;
  if (from_length != sizeof from || from.sin_family != AF_INET) return DatagramRead::dropped;
  std::string source = format_ipv4(ntohl(from.sin_addr.s_addr));
  if (source.empty() || (!target.empty() && source != target) || !local_peer(source)) return DatagramRead::dropped;
  datagram.source = std::move(source);
  datagram.source_port = ntohs(from.sin_port);
  // Valid only until the caller reuses the buffer.
  datagram.bytes = std::string_view(buffer.data(), size);
  return DatagramRead::taken;
}

}  // namespace desktop
