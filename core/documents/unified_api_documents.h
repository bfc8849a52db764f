#pragma once
// The device's unified API v1 documents of its printers: the printers list,
// one printer, the statuses list, one status and the device snapshot. Each is
// one compact JSON text with keys in a fixed order.
#include <cstdint>
#include <span>
#include <string>

#include "core/documents/unified_printer_view.h"

namespace tessaline::core {

struct UnifiedDevicePower {
  bool available = false;
  bool battery_present = false;
  std::uint8_t battery_percent = 0;  // written as at most 100
  bool charging = false;
  bool external_power = false;
};

std::string unified_api_printers_json(std::span<const UnifiedPrinterView> views);
std::string unified_api_printer_json(const UnifiedPrinterView& view);
// Compact status objects: without "temperatures".
std::string unified_api_statuses_json(std::span<const UnifiedPrinterView> views);
std::string unified_api_status_json(const UnifiedPrinterView& view);
std::string unified_api_snapshot_json(std::span<const UnifiedPrinterView> views, const UnifiedDevicePower& power);

}  // namespace tessaline::core
