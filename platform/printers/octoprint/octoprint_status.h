#pragma once
// OctoPrint's REST replies read without any I/O: whether an /api/version
// reply is OctoPrint's, and the printer's state from /api/printer together
// with /api/job. Every body is hostile input: bounded and checked before it
// is read, and a reply that breaks a structural rule yields nothing.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/http/http_printer_records.h"

namespace tessaline::platform {

// True for OctoPrint's /api/version ("api" "0.1", a non-empty "server" of at
// most 64 bytes, a "text" of "OctoPrint " and a version); the identity, when
// asked for, gets api, server and the model "OctoPrint".
bool octoprint_identity(std::string_view body, PrusaLinkIdentity* identity);

// One sample from /api/printer and /api/job taken at `now_ms`. An offline
// printer gives a sample with connection offline and nothing else read; an
// online one the phase, temperatures of up to twelve tools, bed and
// chamber, the file and its progress (normalised unless idle, so that the
// client can still tell a finished file at 100 % from an idle printer).
// Nothing when either reply breaks a rule.
std::optional<PrusaLinkSample> parse_octoprint_status(std::string_view printer_body, std::string_view job_body,
                                                      std::uint32_t printer_id, std::uint64_t now_ms);

}  // namespace tessaline::platform
