#include "platform/printers/tinymaker/tinymaker_family.h"

namespace tessaline::platform {
namespace {

using core::PrinterProtocol;

constexpr PrinterProtocol protocols[] = {PrinterProtocol::tinymaker};

// The print's layer settings come from the printer's configuration, which
// stays out of the trace.
constexpr core::UntracedPath untraced[] = {{"/api/config"}};

constexpr PrinterFamily family{
    .protocols = protocols,
    .trace = {.untraced_paths = untraced},
    .maker_brand = true,
    .archive_model = ArchiveModel::as_found,
};

}  // namespace

const PrinterFamily& tinymaker_family() { return family; }

}  // namespace tessaline::platform
