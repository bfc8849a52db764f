#pragma once
// The last thing recorded of a printer connection before it closes: the
// printer's nozzles and materials as the unified documents show them, so the
// report holds what the engine made of the printer, not only what it heard.
#include <functional>
#include <string_view>

#include "core/model/printer_profile.h"
#include "core/documents/unified_printer_view.h"

namespace tessaline::platform {

// Fills the view's connection_printer_id, connection, connection_message,
// job and updated_at_ms from the caller's latest snapshot.
using NormalizedPrinterFill = std::function<void(core::UnifiedPrinterView&)>;

// Records, in the current trace session under `protocol`, the message
// {"normalized_materials":...} and then {"normalized_nozzles":...}. Nothing is
// recorded unless the filled view is online and belongs to `profile`'s id, or
// when the view cannot be allocated.
void capture_normalized_printer(const core::PrinterProfile& profile,
                                const NormalizedPrinterFill& fill, std::string_view protocol);

}  // namespace tessaline::platform
