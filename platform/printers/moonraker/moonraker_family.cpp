#include "platform/printers/moonraker/moonraker_family.h"

namespace tessaline::platform {
namespace {

using core::PrinterProtocol;

constexpr PrinterProtocol protocols[] = {PrinterProtocol::moonraker};

// The printer's configuration file is read for its identity; it stays out of
// the trace.
constexpr core::UntracedPath untraced[] = {{"/server/files/config/printer.cfg"}};

constexpr PrinterFamily family{
    .protocols = protocols,
    .trace = {.untraced_paths = untraced},
    .advertised_evidence = "moonraker_service",
};

}  // namespace

const PrinterFamily& moonraker_family() { return family; }

}  // namespace tessaline::platform
