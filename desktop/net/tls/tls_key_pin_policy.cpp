/*
 * Accepts a TLS peer by the digest of its public key instead of by its issuer. configure rejects a
 * malformed pin, verify judges the certificates during chain verification, and accept checks the
 * resulting connection once more; the last two share matches, which hashes the key with key_pin_of
 * and compares digits.
 */
#include "desktop/net/tls/tls_key_pin_policy.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <vector>

#include "core/text/hex_text.h"
#include "core/text/secure_wipe.h"

namespace desktop {
namespace {

constexpr std::size_t pin_digits = 64;

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Every position is compared, whatever the first difference: the time taken
// tells nothing about how much of the pin a key shares.
bool same_digits(std::string_view a, std::string_view b) {
  // The loop indexes both strings up to 64, so shorter ones must be turned away first.
  if (a.size() != pin_digits || b.size() != pin_digits) return false;
  unsigned difference = 0;
  for (std::size_t i = 0; i < pin_digits; ++i) {
    // Differing bits accumulate and are never cleared: 'a' against 'b' leaves 3, whatever follows.
    difference |= static_cast<unsigned>(static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  }
  return difference == 0;
}

}  // namespace

bool valid_key_pin(std::string_view pin) {
  return pin.size() == pin_digits && std::all_of(pin.begin(), pin.end(), lower_hex);
}

std::string key_pin_of(X509* certificate) {
  X509_PUBKEY* key = certificate == nullptr ? nullptr : X509_get_X509_PUBKEY(certificate);
  if (key == nullptr) return {};
  // The first call only measures. The second writes and advances the pointer it is given, hence
  // the separate `out`, which leaves the vector's start for hashing.
  const int length = i2d_X509_PUBKEY(key, nullptr);
  if (length <= 0) return {};
  std::vector<unsigned char> der(static_cast<std::size_t>(length));
  unsigned char* out = der.data();
  if (i2d_X509_PUBKEY(key, &out) != length) return {};
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_length = 0;
  if (EVP_Digest(der.data(), der.size(), digest.data(), &digest_length, EVP_sha256(), nullptr) != 1 ||
      digest_length != 32) {
    return {};
  }
  return tessaline::core::lower_hex_text(std::span<const unsigned char>(digest.data(), digest_length));
}

TlsKeyPinPolicy::TlsKeyPinPolicy(std::string_view pin) : pin_(pin) {}

// The policy holds its own copy of the pin and overwrites it before the memory is released.
TlsKeyPinPolicy::~TlsKeyPinPolicy() { tessaline::core::wipe_string(pin_); }

bool TlsKeyPinPolicy::configure(SSL*, const Endpoint&) { return valid_key_pin(pin_); }

bool TlsKeyPinPolicy::matches(X509* certificate) const {
  const std::string key = key_pin_of(certificate);
  // An empty digest means the key could not be read or hashed, and counts as no match.
  return !key.empty() && same_digits(key, pin_);
}

int TlsKeyPinPolicy::verify(int, X509_STORE_CTX* store) {
  if (X509_STORE_CTX_get_error_depth(store) != 0) {
    // Depth 0 is the peer's own certificate. Errors higher up are cleared, since one left behind
    // would make accept fail later.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  if (!matches(X509_STORE_CTX_get_current_cert(store))) return 0;
  // Accepted: the chain's error must not linger as the connection's result.
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

bool TlsKeyPinPolicy::accept(const SSL* ssl) {
  // A borrowed pointer, not to be freed here; null when the peer sent no certificate.
  X509* peer = SSL_get0_peer_certificate(ssl);
  return peer != nullptr && SSL_get_verify_result(ssl) == X509_V_OK && matches(peer);
}

}  // namespace desktop
