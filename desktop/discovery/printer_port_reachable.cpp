/*
 * Works through a chain of early exits: the address checks run before a socket exists, and only a
 * connect still in progress costs waiting time.
 */
#include "desktop/discovery/printer_port_reachable.h"

#include <poll.h>

#include "desktop/clock/engine_clock.h"
#include "desktop/net/ipv4_address.h"
#include "desktop/net/local_peer.h"
#include "desktop/net/tcp_connect.h"

namespace desktop {

bool printer_port_reachable(const Endpoint& endpoint, std::uint32_t timeout_ms) {
  if (!local_peer(endpoint.address)) return false;
  const std::optional<std::uint32_t> host = parse_ipv4(endpoint.address);
  if (!host) return false;
  const TcpConnectStart start = begin_tcp_connect(*host, endpoint.port);
  if (!start.socket.valid()) return false;
  if (start.connected) return true;
  if (timeout_ms == 0) return false;
  if (!wait_socket(start.socket.get(), POLLOUT, now_ms() + timeout_ms)) return false;
  // A socket also turns writable when its connect has failed, so readiness alone proves nothing.
  return tcp_connect_succeeded(start.socket.get());
}

}  // namespace desktop
