/*
 * Adapts the PrusaLink client to the common connection: construction gives it the transport,
 * digest, clock and nonce functions, start gives it the credentials, and each poll forwards the
 * deadline and cancel callback.
 */
#include "desktop/printers/prusalink/prusalink_connection.h"

#include <utility>

#include "desktop/clock/engine_clock.h"
#include "desktop/crypto/digest_md5.h"
#include "desktop/crypto/random_cnonce.h"

namespace desktop {

PrusaLinkConnection::PrusaLinkConnection(const Endpoint& endpoint)
    : HttpPrinterConnection(endpoint), client_(transport(), digest_md5, now_ms, random_cnonce) {}

bool PrusaLinkConnection::start(const tessaline::core::PrinterProfile& profile, bool media) {
  // Stored for poll_client, whose callback reads it during later polls.
  media_ = media;
  // The client takes these copies over and wipes what its auth mode does not use.
  tessaline::platform::PrusaLinkCredentials credentials;
  credentials.kind = profile.http_auth_mode;
  credentials.username = profile.http_username;
  credentials.password = profile.http_password;
  credentials.api_key = profile.api_key;
  // Moved, so no second copy of the secrets stays behind in this function.
  return client_.configure(origin(), std::move(credentials), profile.id, false);
}

tessaline::platform::PrusaLinkPollResult PrusaLinkConnection::poll_client(
    const tessaline::core::PrinterProfile&, std::uint64_t deadline_ms,
    const tessaline::platform::PrusaLinkCancel& cancel) {
  // The lambda captures `this`, so it must not be called after the connection is destroyed.
  return client_.poll(deadline_ms, cancel, true, [this] { return media_; });
}

}  // namespace desktop
