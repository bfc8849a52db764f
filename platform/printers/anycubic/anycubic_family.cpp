#include "platform/printers/anycubic/anycubic_family.h"

#include "platform/printers/anycubic/anycubic_model_labels.h"

namespace tessaline::platform {
namespace {

using core::PrinterProtocol;

constexpr PrinterProtocol protocols[] = {PrinterProtocol::anycubic_kobra_signed};

// "/info" on the printer's HTTP port carries its device token.
constexpr core::UntracedPath untraced[] = {{"/info", 18910}};

// Report and command topics: a model segment, then the device id.
constexpr std::string_view device_topic_prefixes[] = {"anycubic/anycubicCloud/v1/printer/public/",
                                                      "anycubic/anycubicCloud/v1/web/printer/"};

// Messages carry their id at the top, under "msgid" first.
constexpr std::string_view message_id_keys[] = {"msgid", "sequence_id", "RequestID", "id",
                                                "request_id"};

// Observing the printer needs the user's device id, key pin and MQTT login.
constexpr PrinterFamily family{
    .protocols = protocols,
    .trace = {.untraced_paths = untraced,
              .redact_signed_data = true,
              .device_topic_prefixes = device_topic_prefixes,
              .message_members = {},
              .message_id_keys = message_id_keys},
    .needs_credentials = true,
    .maker_brand = true,
    .archive_model = ArchiveModel::labelled,
    .model_label = discovery_anycubic_model_label,
    .found_control_mode = true,
    .advertised_brand = "Anycubic",
    .traces_discovery_evidence = true,
};

}  // namespace

const PrinterFamily& anycubic_family() { return family; }

}  // namespace tessaline::platform
