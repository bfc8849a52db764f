#include "platform/printers/sdcp/sdcp_family.h"

#include <string_view>

namespace tessaline::platform {
namespace {

using core::PrinterProtocol;

constexpr PrinterProtocol protocols[] = {PrinterProtocol::elegoo_sdcp,
                                         PrinterProtocol::uniformation_sdcp};

// Attributes name the printer as its owner called it and carry its network
// addresses beside the mainboard id.
constexpr std::string_view identity_keys[] = {"name", "mainboardip", "mainboardmac"};

// Mainboard and message ids are hex digits; their aliases keep that shape so
// that a redacted record still reads as the protocol wrote it.
constexpr PrinterFamily family{
    .protocols = protocols,
    .trace = {.identity_keys = identity_keys,
              .aliases = {.serial = "00000000000000000000000000000001",
                          .network_identity = "00000000000000000000000000000002"}},
    .archive_model = ArchiveModel::listed,
};

}  // namespace

const PrinterFamily& sdcp_family() { return family; }

}  // namespace tessaline::platform
