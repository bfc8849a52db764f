#pragma once
// A scripted backend for tests of what sits above the backend: discovery
// finds one printer at once, and connect always opens it.
#include <functional>

#include "platform/diagnostics/diagnostic_backend.h"

namespace run_test {

class OnePrinterBackend : public tessaline::platform::DiagnosticBackend {
 public:
  OnePrinterBackend() {
    candidate.profile.id = 1;
    candidate.profile.endpoint = "http://198.51.100.7";
    candidate.supported = true;
  }

  tessaline::platform::DiagnosticCandidate candidate;  // what discovery offers
  std::function<void(const tessaline::core::PrinterProfile&)> on_connect;

  bool discover(const tessaline::platform::DiagnosticRequest&) override {
    pending_ = true;
    return true;
  }
  tessaline::platform::DiagnosticDiscovery discovery() override {
    tessaline::platform::DiagnosticDiscovery d;
    if (!pending_) return d;
    pending_ = false;
    d.done = true;
    d.candidates.push_back(candidate);
    return d;
  }
  void cancel_discovery() override {}
  bool discovering() const override { return pending_; }
  bool connect(const tessaline::core::PrinterProfile& profile, bool) override {
    if (on_connect) on_connect(profile);
    running_ = true;
    return true;
  }
  void stop() override { running_ = false; }
  bool running() const override { return running_; }
  tessaline::core::PrinterSnapshot printer() override { return {}; }

 private:
  bool pending_ = false;
  bool running_ = false;
};

}  // namespace run_test
