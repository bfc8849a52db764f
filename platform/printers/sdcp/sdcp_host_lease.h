#pragma once
// A process-wide table of at most six SDCP hosts in use, so that a device
// never opens a second connection to a printer it already talks to, nor more
// connections than it can serve. Thread-safe.
#include <cstddef>
#include <optional>
#include <string>

namespace tessaline::platform {

inline constexpr std::size_t sdcp_host_lease_slots = 6;

class SdcpHostLease {
 public:
  // Takes the first free slot for `host`; holds none when the host is
  // leased already (an empty host matches a free slot) or all are taken.
  explicit SdcpHostLease(const std::string& host);
  ~SdcpHostLease();
  SdcpHostLease(const SdcpHostLease&) = delete;
  SdcpHostLease& operator=(const SdcpHostLease&) = delete;

  bool granted() const { return slot_.has_value(); }

 private:
  std::optional<std::size_t> slot_;
};

}  // namespace tessaline::platform
