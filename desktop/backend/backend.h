#pragma once
// The engine's printer backend: discovery as a task of its own, and one
// printer connection at a time, made for the printer's protocol by
// make_printer_connection and polled at that protocol's pace. Main thread only.
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/model/printer_profile.h"
#include "core/model/printer_snapshot.h"
#include "desktop/discovery/discovery_records.h"
#include "desktop/discovery/find_printers.h"
#include "desktop/printers/printer_connection.h"
#include "platform/diagnostics/diagnostic_backend.h"
#include "platform/diagnostics/diagnostic_request.h"

namespace desktop {

// What the backend runs as its discovery task: find_printers in the engine,
// a scripted search in tests.
using DiscoverPrinters =
    std::function<DiscoveryResult(const std::string& target, std::uint16_t port)>;

class Backend final : public tessaline::platform::DiagnosticBackend {
 public:
  explicit Backend(DiscoverPrinters discover = find_printers);
  // Waits for an unfinished discovery task; closes an open connection
  // without recording it.
  ~Backend() override;

  // Starts discovery of the request's target and port on a thread of its
  // own, replacing (and so waiting for) an earlier one. Always true; a
  // thread that cannot be made throws.
  bool discover(const tessaline::platform::DiagnosticRequest& request) override;
  // Never blocks. Done exactly once, on the first call after the task
  // finished: percent 100 and one candidate per located printer (none after
  // cancel_discovery). An exception of the task is rethrown here.
  tessaline::platform::DiagnosticDiscovery discovery() override;
  void cancel_discovery() override;
  bool discovering() const override;
  // Opens the located printer the profile names (id, endpoint origin, local
  // peer gate, then the start of its protocol's connection) and prints
  // "Observing ...". A refused connection is closed at once.
  bool connect(const tessaline::core::PrinterProfile& profile, bool media) override;
  // Records the printer's normalised materials and nozzles when it is online,
  // then closes the connection.
  void stop() override;
  bool running() const override;
  // Polls the connection when its protocol's interval has passed; between
  // polls, and without a connection, the last snapshot.
  tessaline::core::PrinterSnapshot printer() override;

  // Printers of the last finished discovery; printer id N is located()[N - 1].
  const std::vector<Located>& located() const { return located_; }

 private:
  DiscoverPrinters find_;
  std::future<DiscoveryResult> discovery_task_;
  std::vector<Located> located_;
  std::unique_ptr<PrinterConnection> connection_;  // the open one; empty when closed
  std::uint64_t poll_interval_ms_ = 0;              // of connection_'s protocol
  tessaline::core::PrinterProfile profile_;  // of the open connection; credentials wiped on stop
  tessaline::core::PrinterSnapshot snapshot_;
  std::uint64_t next_poll_ms_ = 0;
  bool running_ = false;
  bool discovery_cancelled_ = false;
};

}  // namespace desktop
