#pragma once
// Reading the replies and announcements of LAN printers from a UDP socket,
// one datagram at a time and never waiting: what every discovery lane takes
// from its socket before it looks at the bytes. A datagram counts only when
// it has 1 to the caller's limit of bytes, comes from an IPv4 sender that
// the local peer gate accepts and, with a target, from the target itself.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace desktop {

struct PeerDatagram {
  std::string source;             // the sender's dotted IPv4 address
  std::uint16_t source_port = 0;  // the sender's port
  std::string_view bytes;         // into the caller's buffer
};

enum class DatagramRead : std::uint8_t {
  none,     // nothing waiting, or the read failed (it took a pending ICMP error, say): stop reading for now
  dropped,  // a datagram was read and does not count: read the next one
  taken,    // `datagram` holds one that counts
};

// Reads the next datagram waiting on `fd` into `buffer`, which must be one
// byte larger than the largest datagram taken, so that a longer one shows
// itself (and is dropped) instead of arriving cut. A read interrupted by a
// signal is tried again. `target` empty: any local peer may send.
DatagramRead read_peer_datagram(int fd, std::span<char> buffer, std::string_view target, PeerDatagram& datagram);

}  // namespace desktop
