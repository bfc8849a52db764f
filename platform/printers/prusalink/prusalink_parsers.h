#pragma once
// PrusaLink replies turned into the core library's records, and the test
// discovery uses to tell a PrusaLink server from any other HTTP server.
// Pure: the caller passes the printer id and the sample time. Every body is
// hostile input: bounded, syntax- and depth-checked before parsing, and a
// reply that breaks a structural rule yields nothing, never a partial result.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/http/http_printer_records.h"
#include "platform/http/prusalink_http.h"

namespace tessaline::platform {

// The "text" of a PrusaLink /api/version reply: "PrusaLink", "PrusaLink MINI"
// or "PrusaLink " followed by a version number.
bool prusalink_version_text(std::string_view text);

// /api/version of a PrusaLink server.
std::optional<PrusaLinkIdentity> parse_prusalink_identity(std::string_view body);

// /api/v1/status: the printer's state, temperatures, axes and the running
// job's id and progress. The sample is online and normalised.
std::optional<PrusaLinkSample> parse_prusalink_v1_status(std::string_view body,
                                                         std::uint32_t printer_id,
                                                         std::uint64_t now_ms);

// /api/v1/job for the job of a sample from /api/v1/status: the file name,
// path and thumbnail reference. False, with the sample unchanged, when the
// reply is for another job or unreadable.
bool apply_prusalink_v1_job(std::string_view body, PrusaLinkSample& sample);

// The legacy API: /api/printer together with /api/job.
std::optional<PrusaLinkSample> parse_prusalink_legacy_status(std::string_view printer_body,
                                                             std::string_view job_body,
                                                             std::uint32_t printer_id,
                                                             std::uint64_t now_ms);

// True when the /api/version response shows a PrusaLink server: an open
// version reply that names it, or a Digest challenge (any challenge when
// accept_any_digest is set, else the realm "Printer API" together with an
// index page, plain or gzip, that carries PrusaLink's own markers). `index`
// may be null.
bool prusalink_discovery_identity(const PrusaLinkHttpResponse& version,
                                  const PrusaLinkHttpResponse* index, bool accept_any_digest);

}  // namespace tessaline::platform
