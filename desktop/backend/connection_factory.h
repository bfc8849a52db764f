#pragma once
// The one place that knows which connection observes each printer family,
// and how often the backend polls it. A new family is added here.
#include <cstdint>
#include <memory>

#include "core/model/printer_protocol.h"
#include "desktop/discovery/discovery_records.h"
#include "desktop/printers/printer_connection.h"

namespace desktop {

struct MadeConnection {
  std::unique_ptr<PrinterConnection> connection;  // not started; empty: refused
  std::uint64_t poll_interval_ms = 0;             // engine-clock ms between two polls
};

// A connection of `protocol` to the located `printer`, not yet started.
// Empty for a family without a connection, and for an Elegoo CC2 or Anycubic
// printer outside LAN control mode.
MadeConnection make_printer_connection(tessaline::core::PrinterProtocol protocol, const Located& printer);

}  // namespace desktop
