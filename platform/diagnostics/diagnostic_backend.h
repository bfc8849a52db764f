#pragma once
// What the diagnostic service needs of a printer backend: discovery that runs
// without blocking, and one printer connection at a time that it can sample.
// The engine implements it; tests script it.
#include <cstdint>
#include <string>
#include <vector>

#include "core/model/printer_profile.h"
#include "core/model/printer_snapshot.h"
#include "platform/printers/anycubic/anycubic_model_labels.h"
#include "platform/diagnostics/diagnostic_request.h"

namespace tessaline::platform {

// A reachable service that discovery saw but did not recognise as a printer.
struct DiagnosticOpenService {
  std::string address;
  std::uint16_t port = 0;
};

// One DNS-SD advertisement, passed through for the report.
struct BonjourAdvertisement {
  std::string instance_name;
  std::string service_type;
  std::string domain;
  std::string host_name;
  std::string address;
  std::string txt;
  std::uint16_t port = 0;
};

// One discovered printer offered to the session.
struct DiagnosticCandidate {
  core::PrinterProfile profile;  // its id is the printer id
  bool needs_credentials = false;
  std::string model_id;
  std::string firmware_version;
  std::string control_mode;
  std::string evidence;
  std::string advertised_model;
  bool supported = false;  // a connection may be opened
  bool eligible = false;
};

// Progress of discovery; done is true exactly once, with the candidates.
struct DiagnosticDiscovery {
  bool done = false;
  bool failed = false;
  bool incomplete = false;
  std::uint32_t percent = 0;
  std::vector<DiagnosticCandidate> candidates;
  std::uint64_t services_dropped = 0;
  std::vector<DiagnosticOpenService> open_services;
  std::vector<BonjourAdvertisement> advertisements;
  std::vector<AnycubicDiscoveryCandidate> anycubic_candidates;
};

class DiagnosticBackend {
 public:
  virtual ~DiagnosticBackend() = default;
  DiagnosticBackend(const DiagnosticBackend&) = delete;
  DiagnosticBackend& operator=(const DiagnosticBackend&) = delete;

  // Starts discovery for the request's target and port without blocking;
  // false when it could not start.
  virtual bool discover(const DiagnosticRequest& request) = 0;
  // Non-blocking progress of the running discovery.
  virtual DiagnosticDiscovery discovery() = 0;
  // Later discovery results offer no candidates.
  virtual void cancel_discovery() = 0;
  // A discovery was started and its result not yet taken.
  virtual bool discovering() const = 0;
  // Opens the printer's connection; true when it opened.
  virtual bool connect(const core::PrinterProfile& profile, bool media) = 0;
  // Closes the connection (recording what it must first).
  virtual void stop() = 0;
  virtual bool running() const = 0;
  // The open connection's current snapshot; may poll the printer.
  virtual core::PrinterSnapshot printer() = 0;
  // What the open connection learned about the printer; id 0 when nothing.
  virtual core::PrinterProfile identity() const { return {}; }

 protected:
  DiagnosticBackend() = default;
};

}  // namespace tessaline::platform
