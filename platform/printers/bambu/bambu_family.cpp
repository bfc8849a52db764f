#include "platform/printers/bambu/bambu_family.h"

namespace tessaline::platform {
namespace {

using core::PrinterProtocol;

constexpr PrinterProtocol protocols[] = {PrinterProtocol::bambu_lan};

// Reports name the user's trays, tasks, projects and profiles by ids of
// their own.
constexpr std::string_view identity_keys[] = {"uid",       "taguid",    "trayuuid",
                                              "subtaskid", "projectid", "profileid"};

// The printer answers a request sent under "pushing" under "print".
constexpr core::ResponsePath response_paths[] = {
    {"/body/pushing/sequence_id", "/body/print/sequence_id"}};

// The LAN access code is always needed.
constexpr PrinterFamily family{
    .protocols = protocols,
    .trace = {.identity_keys = identity_keys, .response_paths = response_paths},
    .needs_credentials = true,
    .maker_brand = true,
    .archive_model = ArchiveModel::as_found,
};

}  // namespace

const PrinterFamily& bambu_family() { return family; }

}  // namespace tessaline::platform
