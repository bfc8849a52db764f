#pragma once
// The Bambu SSDP lane: Bambu printers announce themselves on UDP ports 1990
// and 2021 (multicast to 239.255.255.250, and broadcast) and answer an
// M-SEARCH for their own search target. The lane listens on both ports for
// 32 seconds, sends up to five searches one second apart, and turns every
// valid announcement from a local peer into a peer the driver reports. It
// has no thread: the discovery driver polls it, and a poll never blocks.
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/net/scoped_fd.h"
#include "platform/discovery/discovery_identity.h"

namespace desktop {

struct BambuPeer {
  std::string address;  // dotted IPv4 of the sender
  tessaline::platform::PrinterDiscoveryIdentity identity;
};

// What the driver asks of an announcement listener (tests put scripted ones in).
class BambuListener {
 public:
  virtual ~BambuListener() = default;
  // Announcements may still come: the listening window is open.
  virtual bool awaiting_announcement() const = 0;
  // What arrived since the last poll (a printer that announces again comes again).
  virtual std::vector<BambuPeer> poll() = 0;
};

class BambuDiscovery final : public BambuListener {
 public:
  // Listens on the printer LAN; with a target (an address the local peer
  // gate accepts) only to the target. Without a LAN, or with a refused
  // target, or when no port could be opened, the lane stays silent: no
  // window, nothing ever polled.
  explicit BambuDiscovery(std::string target);

  bool awaiting_announcement() const override;
  // Sends a search when one is due and reads what arrived: at most 12
  // datagrams per port and 16 peers per call.
  std::vector<BambuPeer> poll() override;

 private:
  void read_peers(int socket, std::vector<BambuPeer>& peers) const;

  std::string target_;
  ScopedFd socket_1990_;
  ScopedFd socket_2021_;
  std::uint64_t window_end_ms_ = 0;  // 0: no socket could be opened
  std::uint64_t next_search_ms_ = 0;
  std::uint64_t searches_ = 0;
};

}  // namespace desktop
