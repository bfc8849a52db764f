#pragma once
// Observes one PrusaLink printer over its local HTTP API: the server identity
// once, then the status through the v1 API or, on older firmware, the legacy
// API; the job details once per job and the job's thumbnail as its preview
// while media may be sampled. Every request is one authenticated GET (an API
// key, or HTTP Digest whose challenge survives between requests). No thread,
// socket or lock of its own: the transport does the I/O, the hooks give MD5,
// time and client nonces, so every rule runs against a scripted transport.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http_printer_records.h"
#include "platform/printers/prusalink/prusalink_digest.h"
#include "platform/http/prusalink_http.h"

namespace tessaline::platform {

// Engine-clock milliseconds.
using PrusaLinkClock = std::function<std::uint64_t()>;
// A fresh Digest client nonce.
using PrusaLinkCnonceHook = std::function<std::string()>;
// Whether a job preview may be sampled right now; an empty predicate means yes.
using PrusaLinkPreviewWanted = std::function<bool()>;

class PrusaLinkClient {
 public:
  // Body caps of the requests a poll makes.
  static constexpr std::uint64_t identity_body_cap = 16384;
  static constexpr std::uint64_t status_body_cap = 32768;
  static constexpr std::uint64_t thumbnail_body_cap = 524288;
  // A thumbnail is fetched only with at least this much of the poll left.
  static constexpr std::uint64_t thumbnail_margin_ms = 500;

  // An unconfigured client; every poll reports InvalidRequest until configure.
  PrusaLinkClient(PrusaLinkHttpTransport& transport, PrusaLinkMd5Hook md5, PrusaLinkClock clock,
                  PrusaLinkCnonceHook cnonce);
  PrusaLinkClient(const PrusaLinkClient&) = delete;
  PrusaLinkClient& operator=(const PrusaLinkClient&) = delete;

  // Resets the session, then takes the printer's origin (private LAN hosts
  // only; loopback only when allowed) and the credentials: Digest needs a
  // user name of 1 to 64 and a password of 1 to 128 bytes, an API key 1 to
  // 128 bytes, none with a control byte. The texts the kind does not use are
  // wiped. False leaves the client unconfigured.
  bool configure(std::string_view base, PrusaLinkCredentials credentials, std::uint32_t printer_id,
                 bool allow_loopback);

  // One sample, merged with the last one of the same job so that a name,
  // thumbnail reference or preview read once survives. Any failure resets the
  // session: the next poll starts again with the identity (and, under Digest,
  // without a challenge). deadline_ms is absolute on the clock hook's clock.
  PrusaLinkPollResult poll(std::uint64_t deadline_ms, const PrusaLinkCancel& cancel, bool details,
                           const PrusaLinkPreviewWanted& preview_wanted);
  // One pass of poll without its merge and without its reset on failure.
  PrusaLinkPollResult poll_once(std::uint64_t deadline_ms, const PrusaLinkCancel& cancel, bool details,
                                const PrusaLinkPreviewWanted& preview_wanted);

  // One authenticated GET of `path` (absolute, under the origin) in at most
  // three rounds: a Digest client without a challenge first goes out
  // unauthenticated and adopts the 401's challenge; a stale nonce is renewed
  // once per call. The response is checked (body cap, challenge headers, no
  // content encoding) before any parser sees it; statuses other than the
  // Digest exchange's 401 are the caller's to judge.
  PrusaLinkHttpResponse get(std::string_view path, std::uint64_t body_cap, std::uint64_t deadline_ms,
                            const PrusaLinkCancel& cancel, std::optional<std::uint64_t> range_offset,
                            std::uint32_t range_length);
  // A GET of `length` (1 to 32768) bytes from `offset`, within the first
  // 16 GiB; InvalidRequest without a request otherwise.
  PrusaLinkHttpResponse read_range(std::string_view path, std::uint64_t offset, std::uint32_t length,
                                   std::uint64_t deadline_ms, const PrusaLinkCancel& cancel);

  // What the printer's server said about itself; empty until /api/version
  // was accepted and again after a failed poll.
  const PrusaLinkIdentity& identity() const { return identity_; }

 private:
  enum class ApiMode : std::uint8_t { unknown = 0, v1 = 1, legacy = 2 };

  PrusaLinkPollResult read_status(std::uint64_t deadline_ms, const PrusaLinkCancel& cancel);
  void drop_cache_on_restart(const PrusaLinkSample& sample);
  PrusaLinkError read_job_details(PrusaLinkSample& sample, std::uint64_t deadline_ms,
                                  const PrusaLinkCancel& cancel);
  PrusaLinkError read_preview(PrusaLinkSample& sample, std::uint64_t deadline_ms, const PrusaLinkCancel& cancel,
                              const PrusaLinkPreviewWanted& preview_wanted);
  void merge_from_cache(PrusaLinkSample& sample, const PrusaLinkPreviewWanted& preview_wanted) const;
  void reset_session();

  PrusaLinkHttpTransport& transport_;
  PrusaLinkMd5Hook md5_;
  PrusaLinkClock clock_;
  PrusaLinkCnonceHook cnonce_hook_;
  std::string origin_;  // empty while unconfigured
  PrusaLinkCredentials credentials_;
  std::uint32_t printer_id_ = 0;
  PrusaLinkIdentity identity_;
  ApiMode api_mode_ = ApiMode::unknown;
  std::optional<PrusaLinkDigestChallenge> challenge_;
  std::string cnonce_;            // goes with the challenge
  std::uint32_t nonce_count_ = 0;  // requests made with the challenge
  std::unique_ptr<PrusaLinkSample> cached_;  // the last sample poll returned
  // Advanced whenever the session state is reset (configure, a failed poll, a
  // new Digest nonce), so that a long request can tell its poll was undone.
  std::uint64_t generation_ = 0;
};

}  // namespace tessaline::platform
