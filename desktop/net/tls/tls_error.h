#pragma once
// Why a TLS stream failed, in more detail than the byte stream's own error:
// whether the trouble lay below TLS, in the handshake or in the peer's
// certificate.
#include <cstdint>

#include "desktop/net/stream/byte_stream.h"

namespace desktop {

enum class TlsError : std::uint8_t {
  none,
  refused,    // below TLS: the local peer gate or the peer refused the connection
  timed_out,  // the TCP connect, the handshake or an operation passed its deadline
  closed,     // not open, or the peer ended the connection
  failed,     // below TLS: any other socket or system failure
  setup,      // the TLS context, the trust anchors or the policy could not be set up
  handshake,  // the handshake broke off: a protocol error or an alert from the peer
  untrusted,  // the peer policy refused the peer's certificate, or none came
};

// The byte stream's error for a TLS error: the three that a layer above
// tells apart keep their meaning, every other failure is `failed`.
StreamError stream_error(TlsError error);

// A short word for traces and test messages ("untrusted", ...).
const char* tls_error_name(TlsError error);

}  // namespace desktop
