#pragma once
// The engine's printer backend: discovery as a task of its own, and one
// printer connection at a time through the session or client of the
// printer's protocol, polled at that protocol's pace. Main thread only.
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
#include "desktop/net/http/http.h"
#include "desktop/printers/moonraker/moonraker_session.h"
#include "platform/diagnostics/diagnostic_backend.h"
#include "platform/diagnostics/diagnostic_request.h"
#include "platform/printers/octoprint/octoprint_client.h"
#include "platform/printers/prusalink/prusalink_client.h"
#include "platform/printers/tinymaker/tinymaker_client.h"

namespace desktop {

// What the backend runs as its discovery task: find_printers in the engine,
// a scripted search in tests.
using DiscoverPrinters =
    std::function<DiscoveryResult(const std::string& target, std::uint16_t port)>;

class Backend final : public tessaline::platform::DiagnosticBackend {
 public:
  static constexpr std::uint64_t mqtt_poll_ms = 100;
  static constexpr std::uint64_t sdcp_poll_ms = 1500;
  static constexpr std::uint64_t http_poll_ms = 2000;
  static constexpr std::uint64_t http_poll_deadline_ms = 4500;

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
  // peer gate, then the protocol's own start) and prints "Observing ...".
  bool connect(const tessaline::core::PrinterProfile& profile, bool media) override;
  // Records the printer's normalised materials and nozzles when it is online,
  // then closes the connection.
  void stop() override;
  bool running() const override;
  // Polls the connection when its protocol's interval has passed; between
  // polls the last snapshot.
  tessaline::core::PrinterSnapshot printer() override;

  // Printers of the last finished discovery; printer id N is located()[N - 1].
  const std::vector<Located>& located() const { return located_; }

 private:
  bool open_session(const Located& printer);
  // Destroys the sessions and clients in their closing order; the transport
  // they use stays.
  void close_sessions();

  DiscoverPrinters find_;
  std::future<DiscoveryResult> discovery_task_;
  std::vector<Located> located_;
  // Session and client slots, in the order they are declared (and destroyed
  // in reverse). Each arrives with its protocol:
  MoonrakerSession moonraker_;
  std::unique_ptr<Http> transport_;  // bound to the current printer's endpoint
  //   sdcp_       std::unique_ptr<desktop::SdcpSession>
  //   cc2_        std::unique_ptr<desktop::Cc2Session>
  //   bambu_      std::unique_ptr<desktop::BambuSession>
  //   anycubic_   std::unique_ptr<desktop::AnycubicSession>
  std::unique_ptr<tessaline::platform::TinyMakerClient> tinymaker_;
  std::unique_ptr<tessaline::platform::OctoPrintClient> octoprint_;
  std::unique_ptr<tessaline::platform::PrusaLinkClient> prusalink_;  // on transport_
  tessaline::core::PrinterProfile profile_;  // of the open connection; credentials wiped on stop
  tessaline::core::PrinterSnapshot snapshot_;
  std::uint64_t next_poll_ms_ = 0;
  bool running_ = false;
  bool discovery_cancelled_ = false;
  bool media_ = false;
};

}  // namespace desktop
