#pragma once
// Observes one resin printer running the TinyMaker firmware through its small
// HTTP API: /api/version until the server is identified, then /api/status on
// every poll, and the running print's layer settings from /api/config. The
// last sample is remembered so that a print that ends is reported as
// completed or stopped. Main thread only; every request ends by the poll's
// deadline.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/resin_print_settings.h"
#include "platform/http/http_client_request.h"
#include "platform/http/http_printer_records.h"
#include "platform/http/prusalink_http.h"

namespace tessaline::platform {

// An /api/version body of a TinyMaker server: "text" "Prusa SLA (TinyMaker)",
// "api" "0.1" and a non-empty "server".
bool tinymaker_identity(std::string_view body);

class TinyMakerClient {
 public:
  static constexpr std::uint64_t body_cap = 16384;
  static constexpr std::uint64_t config_retry_ms = 30000;
  static constexpr std::uint64_t config_deadline_ms = 1500;
  // A status older than this says nothing about the next one.
  static constexpr std::uint64_t cache_lifetime_ms = 20000;

  // `clock` gives engine-clock milliseconds; the transport is not owned.
  TinyMakerClient(PrusaLinkHttpTransport& transport, HttpClientClock clock);

  // Forgets everything, then takes the printer's plain-HTTP origin (refused,
  // with the client left unconfigured, when prusalink_origin refuses the
  // address or gives a secure one).
  bool configure(std::string_view base, std::uint32_t printer_id, bool allow_loopback);

  // One poll, all of it before `deadline_ms` (engine clock). InvalidRequest
  // when unconfigured; Cancelled or TimedOut when `cancel` fires or the
  // deadline passes around a request; the transport's outcome when a request
  // fails; BadResponse for a reply that is not a TinyMaker's. A failed poll
  // keeps the identity and the remembered sample.
  PrusaLinkPollResult poll(std::uint64_t deadline_ms, const PrusaLinkCancel& cancel);

  // Identifies the server from an /api/version body; true when it is one.
  bool identify(std::string_view body);

  const PrusaLinkIdentity& identity() const { return identity_; }

 private:
  PrusaLinkHttpRequest request_for(std::string_view path, std::uint64_t deadline_ms) const;
  bool wants_print_settings(std::uint64_t now, std::uint64_t deadline_ms, const PrusaLinkCancel& cancel) const;
  void fetch_print_settings(std::uint64_t deadline_ms, const PrusaLinkCancel& cancel);
  void forget_print_settings();

  PrusaLinkHttpTransport& transport_;
  HttpClientClock clock_;
  std::string origin_;  // "http://..."; empty while unconfigured
  std::uint32_t printer_id_ = 0;
  PrusaLinkIdentity identity_;
  std::unique_ptr<PrusaLinkSample> cached_;
  std::uint64_t cached_at_ms_ = 0;
  std::optional<std::uint32_t> uptime_s_;
  std::optional<tessaline::core::ResinPrintSettings> print_settings_;
  std::uint64_t next_config_ms_ = 0;  // /api/config is not asked before this; 0: at once
};

}  // namespace tessaline::platform
