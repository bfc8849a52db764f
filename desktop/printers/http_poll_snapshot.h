#pragma once
// What the backend keeps of one poll of an HTTP printer client (Moonraker,
// PrusaLink, OctoPrint, TinyMaker): every client reports the same way, so one
// rule turns its outcome into the snapshot the diagnostic service samples.
#include <cstdint>

#include "core/model/printer_snapshot.h"
#include "platform/http/prusalink_http.h"

namespace desktop {

// The poll's sample when it made one, else an offline snapshot of
// `printer_id`; either way stamped with `now_ms`, the time of the poll. A
// rejected authentication is also recorded in the current trace session, so
// that the service ends the connection as waiting for credentials.
tessaline::core::PrinterSnapshot http_poll_snapshot(tessaline::platform::PrusaLinkError error,
                                                    const tessaline::core::PrinterSnapshot* sample,
                                                    std::uint32_t printer_id, std::uint64_t now_ms);

}  // namespace desktop
