#pragma once
// What a Bambu printer's certificate must chain to. The texts are built
// into the executable; which set an executable trusts is fixed when it is
// linked (the engine: the maker's anchors alone), never by a flag, variable
// or path at run time.
#include <cstddef>
#include <span>
#include <string_view>

namespace tessaline::platform {

// The printer maker's public CA bundle: five PEM certificates (BBL CA, BBL
// CA2 RSA and BBL CA2 ECC, and the two cross-signed CA2 intermediates),
// 6540 bytes, NUL-terminated.
const char* bambu_trust_anchors();
inline constexpr std::size_t bambu_trust_anchor_count = 5;

// Two device intermediates issued under BBL CA2 RSA in 2025, which newer
// models chain through and may leave out of their handshake. As anchors
// beside the bundle they let those printers verify, and admit nothing the
// maker did not issue.
const char* bambu_device_anchors();
inline constexpr std::size_t bambu_device_anchor_count = 2;

struct BambuAnchorText {
  std::string_view pem;
  std::size_t certificates = 0;
};

// Every anchor text this executable trusts for Bambu printers: the maker's
// bundle and the device intermediates; a test-only executable links a unit
// of its own that adds the printer lab's CA.
std::span<const BambuAnchorText> bambu_anchor_set();

}  // namespace tessaline::platform
