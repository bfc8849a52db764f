#pragma once
// What the HTTP printer clients (Moonraker, PrusaLink, OctoPrint, TinyMaker)
// hand to the printer backend, and the two small records they keep about a
// printer: what its server said about itself and how they authenticate.
#include <cstdint>
#include <optional>
#include <string>

#include "core/model/printer_snapshot.h"
#include "platform/http/prusalink_http.h"

namespace tessaline::platform {

// One sample of an HTTP printer. The snapshot part comes first so that the
// backend can take the sample as a plain printer snapshot.
struct PrusaLinkSample : tessaline::core::PrinterSnapshot {
  std::optional<std::uint32_t> job_id;  // PrusaLink v1 job id; empty without a job or on another API
  std::string thumbnail_ref;            // the printer's thumbnail reference, at most 512 bytes
  bool thumbnail_available = false;     // the job details of this job were applied once
};

// What every HTTP printer poll returns. Every producer keeps: error is None
// exactly when a sample is engaged.
struct PrusaLinkPollResult {
  PrusaLinkError error = PrusaLinkError::None;
  std::optional<PrusaLinkSample> sample;
};

// What the printer's web server said about itself on /api/version. All four
// empty is the unidentified state.
struct PrusaLinkIdentity {
  std::string api;
  std::string server;
  std::string firmware;
  std::string model;
};

// How a PrusaLink client authenticates. The texts are secrets: overwriting,
// moving from or destroying a record zeroes them first.
struct PrusaLinkCredentials {
  std::uint8_t kind = 0;  // 0 API key ("X-Api-Key"), 1 HTTP Digest
  std::string username;   // Digest: 1 to 64 bytes
  std::string password;   // Digest: 1 to 128 bytes
  std::string api_key;    // API key: 1 to 128 bytes

  PrusaLinkCredentials() = default;
  PrusaLinkCredentials(const PrusaLinkCredentials& other);
  PrusaLinkCredentials& operator=(const PrusaLinkCredentials& other);
  PrusaLinkCredentials(PrusaLinkCredentials&& other) noexcept;
  // Copies kind, then takes username, password and api_key in that order;
  // the source keeps its kind and is left with three empty texts.
  PrusaLinkCredentials& operator=(PrusaLinkCredentials&& other) noexcept;
  ~PrusaLinkCredentials();
};

}  // namespace tessaline::platform
