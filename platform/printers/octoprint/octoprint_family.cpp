#include "platform/printers/octoprint/octoprint_family.h"

namespace tessaline::platform {
namespace {

using core::PrinterProtocol;

constexpr PrinterProtocol protocols[] = {PrinterProtocol::octoprint};

// OctoPrint answers its API only with an API key.
constexpr PrinterFamily family{
    .protocols = protocols,
    .needs_credentials = true,
    .maker_brand = true,
    .archive_model = ArchiveModel::as_found,
    .advertised_evidence = "octoprint_service",
};

}  // namespace

const PrinterFamily& octoprint_family() { return family; }

}  // namespace tessaline::platform
