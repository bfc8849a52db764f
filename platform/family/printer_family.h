#pragma once
// What the engine's generic layers must know of one printer family: how its
// traffic is traced, whether it always needs credentials, and how discovery
// and the FOUND lines present its printers. Each family defines its
// descriptor beside its own code; platform/printers/families.h gathers them.
// A member left at its default asks nothing of the generic layers.
#include <cstdint>
#include <span>
#include <string_view>

#include "core/model/printer_protocol.h"
#include "core/trace/trace_rules.h"

namespace tessaline::platform {

// What a FOUND line gives the report archive as the printer's model.
enum class ArchiveModel : std::uint8_t {
  none,      // nothing
  as_found,  // the model text as discovery found it
  listed,    // the model text, when it is one of the archive's known models
  labelled,  // the family's canonical label of the model text
};

struct PrinterFamily {
  // The protocols the family's code speaks; their names stand in the driver
  // table (core::printer_driver).
  std::span<const core::PrinterProtocol> protocols = {};
  core::TraceRules trace = {};
  // Its printers cannot be observed without something the user supplies,
  // whatever the discovery lane that found them said.
  bool needs_credentials = false;
  // Its printers are named for the driver's maker: the brand defaults to the
  // driver's display name, which is always the archive brand.
  bool maker_brand = false;
  ArchiveModel archive_model = ArchiveModel::none;
  // For ArchiveModel::labelled: the label a model text names, "" for none.
  // Labels have static storage.
  const char* (*model_label)(std::string_view model) = nullptr;
  // FOUND lines say whether the printer is in "cloud" or "lan" control mode.
  bool found_control_mode = false;
  // The BONJOUR line of an advertisement whose service type fixes one of the
  // family's protocols carries this brand, or this evidence; with neither
  // there is no such line.
  const char* advertised_brand = nullptr;
  const char* advertised_evidence = nullptr;
  // The connection's trace opens with a record of how discovery recognised
  // the printer.
  bool traces_discovery_evidence = false;
};

}  // namespace tessaline::platform
