#pragma once
// The unified API v1 nozzles and materials documents: a printer's nozzles
// and material system in one shape for every printer family.
#include <string>
#include <string_view>

#include "core/model/printer_protocol.h"
#include "core/documents/unified_printer_view.h"

namespace tessaline::core {

std::string unified_api_nozzles_json(const UnifiedPrinterView& view);
std::string unified_api_materials_json(const UnifiedPrinterView& view);

// "ams_or_ams_lite", "ace_pro", "cfs" or "material_system".
const char* material_system_id(PrinterProtocol protocol, std::string_view manufacturer, std::string_view brand);

}  // namespace tessaline::core
