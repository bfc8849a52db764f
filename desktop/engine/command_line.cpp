/*
 * Parses the arguments in one pass into options that are returned only if every argument was
 * accepted; the first bad one refuses the whole line. Flags are consumed alone, while any other
 * argument takes the following one as its value before its name is even looked at. Numbers share
 * one strict parser, and each option then applies its own range. The rule linking port and target
 * waits until the pass is over.
 */
#include "desktop/engine/command_line.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/discovery/discovery_port_plan.h"

namespace desktop {
namespace {

constexpr std::uint32_t min_seconds = 30;
constexpr std::uint32_t max_seconds = 600;
constexpr std::size_t max_target_bytes = 15;  // "255.255.255.255"
constexpr std::uint16_t mqtt_port = 1883;

// Digits only (leading zeros allowed, no sign, no blanks), fitting 32 bits.
std::optional<std::uint32_t> parse_decimal(std::string_view text) {
  std::uint32_t value = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Both tests matter: "4294967296" overflows and sets ec, while "80x" parses as 80 but stops
  // short of the end.
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

// One of the ports the default discovery plan probes, or the MQTT port.
bool port_accepted(std::uint32_t port) {
  if (port == mqtt_port) return true;
  const tessaline::platform::DiscoveryPortPlan plan;
  for (std::size_t i = 0; i < plan.count(); ++i) {
    if (plan.at(i).port == port) return true;
  }
  return false;
}

}  // namespace

std::optional<EngineOptions> parse_command_line(int argc, const char* const* argv) {
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) return std::nullopt;
  if (std::string_view(argv[1]) != "--scan") return std::nullopt;

  EngineOptions options;
  tessaline::platform::DiagnosticRequest& request = options.request;
  for (int i = 2; i < argc; ++i) {
    if (argv[i] == nullptr) return std::nullopt;
    const std::string_view arg = argv[i];
    if (arg == "--media") {
      request.media = true;
      continue;
    }
    if (arg == "--interactive") {
      options.interactive = true;
      continue;
    }
    if (arg == "--discover-only") {
      options.discover_only = true;
      continue;
    }
    if (i + 1 >= argc || argv[i + 1] == nullptr) return std::nullopt;
    // Advancing i consumes the value, whatever it looks like: in "--target --media" the second
    // word becomes the target and does not set the media flag.
    const std::string_view value = argv[++i];
    if (arg == "--port") {
      const std::optional<std::uint32_t> port = parse_decimal(value);
      // Zero is refused because a port of 0 in the request stands for no port given. The check
      // sees the full 32-bit number, so 67419 is not cut down to 1883 first.
      if (!port || *port == 0 || !port_accepted(*port)) return std::nullopt;
      request.port = static_cast<std::uint16_t>(*port);
    } else if (arg == "--target") {
      if (value.empty() || value.size() > max_target_bytes) return std::nullopt;
      request.target = value;
    } else if (arg == "--seconds") {
      const std::optional<std::uint32_t> seconds = parse_decimal(value);
      if (!seconds || *seconds < min_seconds || *seconds > max_seconds) return std::nullopt;
      request.seconds = *seconds;
    } else {
      return std::nullopt;
    }
  }
  // A single port only makes sense on a single host.
  if (request.port != 0 && request.target.empty()) return std::nullopt;
  // Checking the pair after the loop lets --port stand before or after --target.
  return options;
}

}  // namespace desktop
