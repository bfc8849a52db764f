#include "platform/discovery/discovery_schedule.h"

namespace tessaline::platform {

void PrinterDiscoverySchedule::clear(std::uint64_t hosts, std::uint64_t probes, bool interleaved) {
  slots = {};
  host_count = hosts;
  probe_count = probes;
  next_host = 0;
  next_probe = 0;
  interleave = interleaved;
}

std::optional<PrinterDiscoverySchedule::Probe> PrinterDiscoverySchedule::start() {
  // Without ports there is nothing to probe on any host.
  if (probe_count == 0) return std::nullopt;
  for (std::size_t index = 0; index < slots.size(); ++index) {
    Slot& slot = slots[index];
    if (slot.in_flight) continue;
    if (!slot.active) {
      if (next_host >= host_count) continue;
      slot.host = next_host;
      if (interleave) {
        slot.probe = next_probe;
        if (++next_probe >= probe_count) {
          next_probe = 0;
          ++next_host;
        }
      } else {
        slot.probe = 0;
        ++next_host;
      }
      slot.active = true;
    }
    slot.in_flight = true;
    return Probe{slot.host, slot.probe, index};
  }
  return std::nullopt;
}

void PrinterDiscoverySchedule::finish(const Probe& probe) {
  if (probe.slot >= slots.size()) return;
  Slot& slot = slots[probe.slot];
  if (!slot.in_flight || slot.host != probe.host || slot.probe != probe.probe) return;
  slot.in_flight = false;
  if (!interleave && ++slot.probe < probe_count) return;
  slot = Slot{};
}

bool PrinterDiscoverySchedule::finished() const {
  if (next_host < host_count) return false;
  for (const Slot& slot : slots) {
    if (slot.active) return false;
  }
  return true;
}

std::optional<std::uint64_t> DiscoveryProgress::step() {
  ++completed_;
  const std::uint64_t percent = total_ == 0 ? 0 : completed_ * 100 / total_;
  if (percent >= 100 || percent < last_percent_ + 2) return std::nullopt;
  last_percent_ = percent;
  return percent;
}

}  // namespace tessaline::platform
