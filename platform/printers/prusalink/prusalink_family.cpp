#include "platform/printers/prusalink/prusalink_family.h"

namespace tessaline::platform {
namespace {

using core::PrinterProtocol;

constexpr PrinterProtocol protocols[] = {PrinterProtocol::prusalink};

// Every PrusaLink API call needs an API key or Digest credentials.
constexpr PrinterFamily family{
    .protocols = protocols,
    .needs_credentials = true,
    .maker_brand = true,
    .archive_model = ArchiveModel::as_found,
    .advertised_brand = "Prusa",
};

}  // namespace

const PrinterFamily& prusalink_family() { return family; }

}  // namespace tessaline::platform
