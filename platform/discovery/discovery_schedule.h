#pragma once
// The order in which discovery probes the ports of the LAN's hosts: five
// slots, each working through one host's ports (or, interleaved, one
// host-and-port pair) at a time, and the progress percent of the sweep. Pure:
// no I/O, clock or threads; the driver starts and finishes what it hands out.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tessaline::platform {

inline constexpr std::size_t discovery_slot_count = 5;

struct PrinterDiscoverySchedule {
  struct Slot {
    std::uint64_t host = 0;
    std::uint64_t probe = 0;
    bool active = false;     // the slot owns a host (or a host-and-port pair)
    bool in_flight = false;  // a reachability probe of the slot is running
  };

  // One scheduled reachability probe.
  struct Probe {
    std::uint64_t host = 0;
    std::uint64_t probe = 0;
    std::uint64_t slot = 0;  // 0 to 4
  };

  std::array<Slot, discovery_slot_count> slots{};
  std::uint64_t host_count = 0;
  std::uint64_t probe_count = 0;
  std::uint64_t next_host = 0;   // the first host not yet handed to a slot
  std::uint64_t next_probe = 0;  // interleaved only: the next probe of the next host
  bool interleave = false;       // the engine works host by host

  // All slots free, nothing handed out yet.
  void clear(std::uint64_t hosts, std::uint64_t probes, bool interleaved = false);

  // The next probe to start: the first slot, in order, that is not in flight
  // and either owns a host or can take a new one. Nothing when no slot can
  // take work (all busy, or every host handed out and its ports started).
  std::optional<Probe> start();

  // A started probe has finished: its slot moves on to the host's next port,
  // or is freed after the last one. A probe that does not match its slot's
  // current work changes nothing.
  void finish(const Probe& probe);

  // No host is left to hand out and no slot owns one.
  bool finished() const;
};

// The PROGRESS percents of a sweep of `total` probes: each finished probe
// may print completed * 100 / total, but only when that is at least two
// points above the last one printed and still below 100, so the parent sees
// a steady, monotonic count with 100 left for the very end.
class DiscoveryProgress {
 public:
  explicit DiscoveryProgress(std::uint64_t total) : total_(total) {}

  // One more probe finished; the percent to print now, if any.
  std::optional<std::uint64_t> step();

 private:
  std::uint64_t total_;
  std::uint64_t completed_ = 0;
  std::uint64_t last_percent_ = 0;  // the 0 line is printed before the sweep
};

}  // namespace tessaline::platform
