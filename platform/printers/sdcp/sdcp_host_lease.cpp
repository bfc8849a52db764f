/*
 * Keeps hosts in a shared table under one mutex, where an empty string marks a free slot. The lock
 * spans both search and claim, so two threads cannot lease the same host.
 */
#include "platform/printers/sdcp/sdcp_host_lease.h"

#include <array>
#include <mutex>

namespace tessaline::platform {
namespace {

std::mutex leases_mutex;
std::array<std::string, sdcp_host_lease_slots> leased_hosts;

}  // namespace

SdcpHostLease::SdcpHostLease(const std::string& host) {
  const std::lock_guard lock(leases_mutex);
  for (const std::string& entry : leased_hosts) {
    if (entry == host) return;
  }
  for (std::size_t i = 0; i < leased_hosts.size(); ++i) {
    if (leased_hosts[i].empty()) {
      leased_hosts[i] = host;
      slot_ = i;
      return;
    }
  }
}

SdcpHostLease::~SdcpHostLease() {
  if (!slot_) return;
  const std::lock_guard lock(leases_mutex);
  leased_hosts[*slot_].clear();
}

}  // namespace tessaline::platform
