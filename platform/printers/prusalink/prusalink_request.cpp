// PrusaLinkClient's authenticated GET: the API key header, or the HTTP Digest
// exchange whose challenge, client nonce and nonce count live in the client,
// so that only a session's first request pays for the 401 round trip.
#include <limits>
#include <utility>

#include "core/text/secure_wipe.h"
#include "platform/printers/prusalink/prusalink_client.h"

namespace tessaline::platform {
namespace {

constexpr int max_rounds = 3;
constexpr std::size_t max_challenge_bytes = 2048;
constexpr std::uint32_t max_range_bytes = 32768;
constexpr std::uint64_t max_range_end = 17179869184;  // 16 GiB
constexpr std::uint64_t min_range_body_cap = 4096;
constexpr std::uint8_t api_key_kind = 0;
constexpr std::uint8_t digest_kind = 1;

PrusaLinkHttpResponse failed(PrusaLinkError error) {
  PrusaLinkHttpResponse response;
  response.error = error;
  return response;
}

// Replies no parser may see: over the caller's cap, with more challenge text
// than any real server sends, or encoded although we asked for identity.
bool acceptable(const PrusaLinkHttpResponse& response, std::uint64_t body_cap) {
  if (response.body.size() > body_cap) return false;
  if (response.www_authenticate.size() > max_www_authenticate) return false;
  std::size_t challenge_bytes = 0;
  for (const std::string& value : response.www_authenticate) challenge_bytes += value.size();
  if (challenge_bytes > max_challenge_bytes) return false;
  return response.content_encoding.empty() || response.content_encoding == "identity";
}

std::optional<PrusaLinkDigestChallenge> first_digest_challenge(const PrusaLinkHttpResponse& response) {
  for (const std::string& value : response.www_authenticate) {
    if (std::optional<PrusaLinkDigestChallenge> challenge = parse_prusalink_digest(value)) return challenge;
  }
  return std::nullopt;
}

}  // namespace

PrusaLinkHttpResponse PrusaLinkClient::get(std::string_view path, std::uint64_t body_cap,
                                           std::uint64_t deadline_ms, const PrusaLinkCancel& cancel,
                                           std::optional<std::uint64_t> range_offset,
                                           std::uint32_t range_length) {
  // Unconfigured, the client has no origin to send to and may lack its hooks.
  if (origin_.empty()) return failed(PrusaLinkError::InvalidRequest);
  const auto cancelled = [&cancel] { return cancel && cancel(); };
  bool stale_retry_used = false;
  for (int round = 0; round < max_rounds; ++round) {
    if (cancelled()) return failed(PrusaLinkError::Cancelled);
    if (clock_() >= deadline_ms) return failed(PrusaLinkError::TimedOut);

    PrusaLinkHttpRequest request;
    request.url.reserve(origin_.size() + path.size());
    request.url.append(origin_).append(path);
    request.max_bytes = body_cap;
    request.deadline_ms = deadline_ms;
    request.range_offset = range_offset;
    request.range_length = range_length;

    bool authenticated = false;
    if (credentials_.kind == api_key_kind) {
      request.header_name = "X-Api-Key";
      request.header_value = credentials_.api_key;
    } else if (challenge_) {
      if (nonce_count_ == std::numeric_limits<std::uint32_t>::max()) {
        // The count may not wrap: start over without a challenge next round.
        challenge_.reset();
        continue;
      }
      ++nonce_count_;
      std::optional<std::string> authorization =
          prusalink_digest_authorization(*challenge_, credentials_.username, credentials_.password, path,
                                         cnonce_, nonce_count_, md5_);
      if (!authorization) return failed(PrusaLinkError::DigestUnavailable);
      request.header_name = "Authorization";
      core::move_secret(request.header_value, *authorization);
      authenticated = true;
    }

    PrusaLinkHttpResponse response = transport_.get(request, cancel);
    core::wipe_string(request.header_value);
    if (cancelled()) return failed(PrusaLinkError::Cancelled);
    if (clock_() >= deadline_ms) return failed(PrusaLinkError::TimedOut);
    if (response.error != PrusaLinkError::None) return response;
    if (!acceptable(response, body_cap)) return failed(PrusaLinkError::BadResponse);

    if (response.http_status == 401 && credentials_.kind == digest_kind) {
      std::optional<PrusaLinkDigestChallenge> offered = first_digest_challenge(response);
      if (!offered) return failed(PrusaLinkError::DigestUnavailable);
      const bool renew_stale = authenticated && offered->stale && !stale_retry_used;
      if (authenticated && !renew_stale) {
        // The printer refused our answer to its own challenge: wrong credentials.
        challenge_.reset();
        return failed(PrusaLinkError::AuthRejected);
      }
      if (challenge_ && challenge_->nonce != offered->nonce) {
        // A new nonce may mean the printer restarted: what we know of it is old.
        cached_.reset();
        ++generation_;
      }
      challenge_ = std::move(offered);
      cnonce_ = cnonce_hook_();
      nonce_count_ = 0;
      if (authenticated) stale_retry_used = true;
      continue;
    }
    if (credentials_.kind == digest_kind && !authenticated && response.http_status >= 200 &&
        response.http_status <= 299) {
      // A Digest client never takes data that came without authentication.
      return failed(PrusaLinkError::DigestUnavailable);
    }
    return response;
  }
  return failed(PrusaLinkError::AuthRejected);
}

PrusaLinkHttpResponse PrusaLinkClient::read_range(std::string_view path, std::uint64_t offset,
                                                  std::uint32_t length, std::uint64_t deadline_ms,
                                                  const PrusaLinkCancel& cancel) {
  if (length == 0 || length > max_range_bytes || offset > max_range_end - length) {
    return failed(PrusaLinkError::InvalidRequest);
  }
  if (path.empty() || path.front() != '/' || path.starts_with("//")) {
    return failed(PrusaLinkError::InvalidRequest);
  }
  const std::uint64_t body_cap = length > min_range_body_cap ? length : min_range_body_cap;
  return get(path, body_cap, deadline_ms, cancel, offset, length);
}

}  // namespace tessaline::platform
