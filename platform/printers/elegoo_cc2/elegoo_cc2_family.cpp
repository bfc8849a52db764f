/*
 * Supplies one compile-time description of this printer family; the accessor returns a reference
 * to it, so callers share one static object.
 */
#include "platform/printers/elegoo_cc2/elegoo_cc2_family.h"

namespace tessaline::platform {
namespace {

using core::PrinterProtocol;

constexpr PrinterProtocol protocols[] = {PrinterProtocol::elegoo_cc2};

constexpr PrinterFamily family{
    .protocols = protocols,
    .maker_brand = true,
    .archive_model = ArchiveModel::listed,
};

}  // namespace

const PrinterFamily& elegoo_cc2_family() { return family; }

}  // namespace tessaline::platform
