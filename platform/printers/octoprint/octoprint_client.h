#pragma once
// Observes one printer driven by OctoPrint through its REST API with an API
// key: /api/version until the server is identified, then /api/printer and
// /api/job on every poll. A file that reaches 100 % and leaves the printer
// operational is reported as completed for a while rather than idle, so the
// last sample is remembered. Main thread only; every request ends by the
// poll's deadline.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/http_client_request.h"
#include "platform/http/http_printer_records.h"
#include "platform/printers/octoprint/octoprint_status.h"
#include "platform/http/prusalink_http.h"

namespace tessaline::platform {

class OctoPrintClient {
 public:
  static constexpr std::uint64_t body_cap = 32768;
  static constexpr std::size_t max_api_key_bytes = 128;
  // How long after a printing or completed sample a finished file still
  // counts as completed.
  static constexpr std::uint64_t finish_window_ms = 20000;

  // `clock` gives engine-clock milliseconds; the transport is not owned.
  OctoPrintClient(PrusaLinkHttpTransport& transport, HttpClientClock clock);
  // Wipes the API key; nothing is sent to the printer.
  ~OctoPrintClient();
  OctoPrintClient(const OctoPrintClient&) = delete;
  OctoPrintClient& operator=(const OctoPrintClient&) = delete;

  // Forgets everything (the old key wiped), then takes the printer's origin
  // and API key; false, with the client left unconfigured, when
  // prusalink_origin refuses the address or the key is not 1 to 128 bytes
  // without control bytes. The key is taken over and `api_key` left empty.
  bool configure(std::string_view base, std::string api_key, std::uint32_t printer_id, bool allow_loopback);

  // One poll, all of it before `deadline_ms` (engine clock). InvalidRequest
  // when unconfigured; Cancelled or TimedOut when `cancel` fires or the
  // deadline passes around a request; the transport's outcome when a request
  // fails; AuthRejected for 401 or 403; Busy for 429 or 5xx; PrinterOffline
  // for 409 on /api/printer or a printer that is not operational;
  // BadResponse for anything else that is not OctoPrint's. Every failure but
  // the first forgets the identity and the last sample.
  PrusaLinkPollResult poll(std::uint64_t deadline_ms, const PrusaLinkCancel& cancel);

  const PrusaLinkIdentity& identity() const { return identity_; }

 private:
  PrusaLinkHttpResponse get(std::string_view path, std::uint64_t deadline_ms, const PrusaLinkCancel& cancel);
  PrusaLinkPollResult fail(PrusaLinkError error);
  void finish_smoothing(PrusaLinkSample& sample, std::uint64_t now) const;

  PrusaLinkHttpTransport& transport_;
  HttpClientClock clock_;
  std::string origin_;  // empty while unconfigured
  std::string api_key_;
  std::uint32_t printer_id_ = 0;
  PrusaLinkIdentity identity_;
  std::unique_ptr<PrusaLinkSample> cached_;  // last sample, before normalisation
  std::uint64_t cached_at_ms_ = 0;
};

}  // namespace tessaline::platform
