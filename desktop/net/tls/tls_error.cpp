/*
 * Maps TLS errors to the coarser stream errors and to fixed words, with no state.
 */
#include "desktop/net/tls/tls_error.h"

namespace desktop {

StreamError stream_error(TlsError error) {
  switch (error) {
    case TlsError::none:
      return StreamError::none;
    case TlsError::refused:
      return StreamError::refused;
    case TlsError::timed_out:
      return StreamError::timed_out;
    case TlsError::closed:
      return StreamError::closed;
    // Setup, handshake and certificate trouble look the same after this, so a caller that needs
    // the reason must keep the TlsError.
    case TlsError::failed:
    case TlsError::setup:
    case TlsError::handshake:
    case TlsError::untrusted:
      break;
  }
  return StreamError::failed;
}

const char* tls_error_name(TlsError error) {
  switch (error) {
    case TlsError::none:
      return "none";
    case TlsError::refused:
      return "refused";
    case TlsError::timed_out:
      return "timed_out";
    case TlsError::closed:
      return "closed";
    case TlsError::failed:
      return "failed";
    case TlsError::setup:
      return "setup";
    case TlsError::handshake:
      return "handshake";
    case TlsError::untrusted:
      return "untrusted";
  }
  // Reached only by a value outside the enumerators; the result is never null.
  return "unknown";
}

}  // namespace desktop
