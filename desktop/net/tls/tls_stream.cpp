#include "desktop/net/tls/tls_stream.h"

#include <openssl/err.h>

#include <algorithm>
#include <utility>

#include "desktop/clock/engine_clock.h"

namespace desktop {
namespace {

// Where each SSL finds the stream it belongs to, for the verify callback.
int stream_index() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

TlsError from_lower(StreamError error) {
  switch (error) {
    case StreamError::none:
      return TlsError::none;
    case StreamError::refused:
      return TlsError::refused;
    case StreamError::timed_out:
      return TlsError::timed_out;
    case StreamError::closed:
      return TlsError::closed;
    case StreamError::failed:
      break;
  }
  return TlsError::failed;
}

bool wants_retry(int ssl_error) { return ssl_error == SSL_ERROR_WANT_READ || ssl_error == SSL_ERROR_WANT_WRITE; }

}  // namespace

TlsStream::TlsStream(std::unique_ptr<ByteStream> lower, std::shared_ptr<TlsPeerPolicy> policy, TlsLimits limits)
    : lower_(std::move(lower)), policy_(std::move(policy)), limits_(limits) {
  link_.lower = lower_.get();
}

TlsStream::~TlsStream() { close(); }

int TlsStream::verify_callback(int preverified, X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* self = ssl == nullptr ? nullptr : static_cast<TlsStream*>(SSL_get_ex_data(ssl, stream_index()));
  if (self == nullptr || !self->policy_) return 0;
  const int verdict = self->policy_->verify(preverified, store);
  if (verdict != 1) {
    self->policy_refused_ = true;
    // A refusal must never read as a verified chain afterwards.
    if (X509_STORE_CTX_get_error(store) == X509_V_OK) {
      X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    }
    return 0;
  }
  return 1;
}

StreamError TlsStream::connect(const Endpoint& endpoint, std::uint64_t deadline_ms) {
  const std::uint64_t start = now_ms();
  const StreamError below = lower_->connect(endpoint, std::min(deadline_ms, start + limits_.connect_ms));
  if (below != StreamError::none) {
    // A refusal before any traffic leaves an earlier connection (and its TLS
    // session) as it was; once the layer below closed it, ours goes too.
    if (!lower_->is_open()) drop_session();
    error_ = from_lower(below);
    return below;
  }
  drop_session();
  if (const TlsError made = begin_session(endpoint); made != TlsError::none) return fail(made);
  const std::uint64_t handshake_deadline = std::min(deadline_ms, now_ms() + limits_.handshake_ms);
  if (const TlsError shaken = handshake(handshake_deadline); shaken != TlsError::none) return fail(shaken);
  if (!policy_->accept(ssl_.get())) return fail(TlsError::untrusted);
  established_ = true;
  error_ = TlsError::none;
  return StreamError::none;
}

TlsError TlsStream::begin_session(const Endpoint& endpoint) {
  if (!policy_ || stream_index() < 0) return TlsError::setup;
  ctx_.reset(SSL_CTX_new(TLS_client_method()));
  if (!ctx_ || SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION) != 1) return TlsError::setup;
  SSL_CTX_set_session_cache_mode(ctx_.get(), SSL_SESS_CACHE_OFF);
  // A server's request for a new handshake (TLS 1.2) is answered with a
  // refusal: the peer was judged once, and a second handshake could bring
  // another certificate, or none when it resumes the session. OpenSSL
  // would go along with it by default.
  SSL_CTX_set_options(ctx_.get(), SSL_OP_NO_RENEGOTIATION);
  ssl_.reset(SSL_new(ctx_.get()));
  if (!ssl_ || SSL_set_ex_data(ssl_.get(), stream_index(), this) != 1) return TlsError::setup;
  BIO* bio = make_lower_bio(link_);
  if (bio == nullptr) return TlsError::setup;
  SSL_set_bio(ssl_.get(), bio, bio);  // the SSL owns it from here
  SSL_set_verify(ssl_.get(), SSL_VERIFY_PEER, verify_callback);
  SSL_set_connect_state(ssl_.get());
  return policy_->configure(ssl_.get(), endpoint) ? TlsError::none : TlsError::setup;
}

TlsError TlsStream::handshake(std::uint64_t deadline_ms) {
  policy_refused_ = false;
  for (;;) {
    link_.begin(deadline_ms);
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_.get());
    if (result == 1) return TlsError::none;
    // The lower stream waited for the record until the deadline; a retry
    // before it only follows a partial record or a write TLS wants first.
    if (wants_retry(SSL_get_error(ssl_.get(), result))) {
      if (now_ms() >= deadline_ms) return TlsError::timed_out;
      continue;
    }
    return failure(result, true);
  }
}

TlsError TlsStream::failure(int result, bool handshaking) {
  const int ssl_error = SSL_get_error(ssl_.get(), result);
  ERR_clear_error();
  if (link_.error != StreamError::none) return from_lower(link_.error);
  if (ssl_error == SSL_ERROR_ZERO_RETURN) return TlsError::closed;
  if (handshaking && (policy_refused_ || SSL_get_verify_result(ssl_.get()) != X509_V_OK)) {
    return TlsError::untrusted;
  }
  return handshaking ? TlsError::handshake : TlsError::failed;
}

StreamError TlsStream::fail(TlsError error) {
  close();
  error_ = error;
  return stream_error(error);
}

StreamRead TlsStream::read_some(std::span<char> buffer, std::uint64_t deadline_ms) {
  if (!established_) {
    error_ = TlsError::closed;
    return {StreamError::closed, 0};
  }
  if (buffer.empty()) {
    error_ = TlsError::failed;
    return {StreamError::failed, 0};
  }
  for (;;) {
    link_.begin(deadline_ms);
    ERR_clear_error();
    std::size_t got = 0;
    const int result = SSL_read_ex(ssl_.get(), buffer.data(), buffer.size(), &got);
    if (result == 1) {
      error_ = TlsError::none;
      return {StreamError::none, got};
    }
    if (wants_retry(SSL_get_error(ssl_.get(), result))) {
      if (now_ms() >= deadline_ms) {
        // A time-out leaves the stream open, as below TLS.
        error_ = TlsError::timed_out;
        return {StreamError::timed_out, 0};
      }
      continue;
    }
    error_ = failure(result, false);
    return {stream_error(error_), 0};
  }
}

StreamError TlsStream::write_all(std::string_view bytes, std::uint64_t deadline_ms) {
  if (!established_) {
    error_ = TlsError::closed;
    return StreamError::closed;
  }
  while (!bytes.empty()) {
    link_.begin(deadline_ms);
    ERR_clear_error();
    std::size_t sent = 0;
    const int result = SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &sent);
    if (result == 1) {
      bytes.remove_prefix(sent);
      continue;
    }
    // TLS may need to read before it can write; the write then goes again
    // with the same bytes, as OpenSSL requires.
    if (wants_retry(SSL_get_error(ssl_.get(), result))) {
      if (now_ms() >= deadline_ms) {
        error_ = TlsError::timed_out;
        return StreamError::timed_out;
      }
      continue;
    }
    error_ = failure(result, false);
    return stream_error(error_);
  }
  error_ = TlsError::none;
  return StreamError::none;
}

void TlsStream::notify_close() {
  if (!established_) return;
  // One look at the layer below: a close notification that does not fit at
  // once is not worth a wait.
  link_.begin(now_ms());
  ERR_clear_error();
  SSL_shutdown(ssl_.get());
  ERR_clear_error();
}

void TlsStream::drop_session() {
  established_ = false;
  ssl_.reset();
  ctx_.reset();
}

void TlsStream::close() {
  drop_session();
  lower_->close();
}

bool TlsStream::is_open() const { return established_ && lower_->is_open(); }

bool TlsStream::has_buffered_bytes() const {
  if (established_ && (SSL_pending(ssl_.get()) > 0 || SSL_has_pending(ssl_.get()) == 1)) return true;
  return lower_->has_buffered_bytes();
}

std::string_view TlsStream::protocol_version() const {
  if (!established_) return {};
  const char* version = SSL_get_version(ssl_.get());
  return version == nullptr ? std::string_view() : std::string_view(version);
}

std::string_view TlsStream::cipher_name() const {
  if (!established_) return {};
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_.get());
  const char* name = cipher == nullptr ? nullptr : SSL_CIPHER_standard_name(cipher);
  return name == nullptr ? std::string_view() : std::string_view(name);
}

}  // namespace desktop
