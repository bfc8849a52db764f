/*
 * Runs the platform's HTTP printer probe against one endpoint, turning a fixed budget into a
 * deadline that is passed both as a value and as a cancel check.
 */
#include "desktop/discovery/http_identity.h"

#include <cstdint>
#include <functional>

#include "desktop/clock/engine_clock.h"
#include "desktop/net/http/http.h"
#include "platform/discovery/http_identity_probe.h"

namespace desktop {
namespace {
constexpr std::uint64_t identity_budget_ms = 4500;
}  // namespace

std::optional<tessaline::platform::PrinterDiscoveryIdentity> identify(const Endpoint& endpoint) {
  Http http(endpoint);
  const std::uint64_t deadline = now_ms() + identity_budget_ms;
  const std::function<std::uint64_t()> clock = [] { return now_ms(); };
  // A probe begun at 10000 ms on the engine clock is cancelled from 14500 on.
  const std::function<bool()> cancel = [deadline] { return now_ms() >= deadline; };
  return tessaline::platform::discover_http_printer(http, endpoint.origin(), endpoint.protocol,
                                                    deadline, clock, cancel);
}

}  // namespace desktop
