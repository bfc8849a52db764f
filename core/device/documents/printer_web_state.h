#pragma once
// The state document behind the device's printer web page: every printer it
// knows, one object per printer, as compact JSON text. Pure: the caller
// passes the engine time of its clock and the wall-clock time.
#include <cstdint>
#include <span>
#include <string>

#include "core/documents/unified_printer_view.h"

namespace tessaline::core {

// References of the preview images the device serves for one printer.
struct PrinterStateMedia {
  std::string model_preview;
  std::string layer_preview;
  std::uint64_t layer_valid_for_ms = 0;
};

// {"schema_version":1,"printers":[...]}, in span order, without media.
std::string printer_states_json(std::span<const UnifiedPrinterView> views, std::uint64_t now_ms,
                                std::int64_t now_unix);
std::string printer_state_json(const UnifiedPrinterView& view, std::uint64_t now_ms, std::int64_t now_unix,
                               const PrinterStateMedia& media);

// The host of a local endpoint without scheme and port; empty when the
// endpoint is not a local printer address.
std::string printer_display_address(const UnifiedPrinterView& view);

// The light can be switched from the page now.
bool printer_light_available(const UnifiedPrinterView& view);

}  // namespace tessaline::core
