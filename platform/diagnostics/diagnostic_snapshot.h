#pragma once
// What other threads see of a diagnostic session: the coordinator's state
// plus what the service learned on the way.
#include <cstdint>
#include <string>
#include <vector>

#include "core/diagnostics/diagnostic_coordinator.h"
#include "core/model/printer_protocol.h"
#include "platform/printers/anycubic/anycubic_model_labels.h"
#include "platform/diagnostics/diagnostic_backend.h"

namespace tessaline::platform {

// One printer the coordinator accepted.
struct DiagnosticPrinterIdentity {
  std::uint32_t printer_id = 0;
  core::PrinterProtocol protocol = core::PrinterProtocol::moonraker;
  std::string display_name;
  std::string endpoint;
  std::string manufacturer;
  std::string model;
  std::string model_id;
  std::string firmware_version;
  std::string control_mode;
  std::string evidence;
  std::string advertised_model;
  bool supported = false;
  bool eligible = false;
  std::string serial;
};

// Starts with the coordinator's session, phase and results.
struct DiagnosticSnapshot : core::DiagnosticCoordinatorSnapshot {
  std::vector<DiagnosticPrinterIdentity> identities;  // in the order accepted
  bool active = false;  // the session runs, or the backend has a connection or discovery
  bool target_given = false;
  bool discovery_failed = false;
  bool discovery_incomplete = false;  // cut short, or something was dropped
  bool heartbeat_lost = false;        // the watchdog cancelled the session
  std::uint32_t percent = 0;
  std::uint64_t services_dropped = 0;
  std::vector<DiagnosticOpenService> open_services;  // at most 1024
  std::vector<BonjourAdvertisement> advertisements;
  std::vector<AnycubicDiscoveryCandidate> anycubic_candidates;
  std::uint64_t trace_token = 0;      // the trace sink's current session
  std::uint64_t trace_dropped = 0;    // trace records lost during the connections
  std::uint64_t printers_dropped = 0; // candidates the coordinator refused
};

}  // namespace tessaline::platform
