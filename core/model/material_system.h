#pragma once
// A printer's material positions: unit slots, external spools and the one
// spool that stands in for the single filament of printers without a unit.
#include <cstdint>
#include <string>
#include <vector>

namespace tessaline::core {

struct MaterialSlot {
  bool installed = false;
  bool feeding = false;        // this slot feeds the toolhead now
  std::int32_t source_unit = -1;  // negative: none
  std::int32_t source_slot = -1;  // negative: none
  std::string material;        // as the printer names it; empty: not reported
  std::uint32_t color = 0;     // 0xRRGGBBAA; 0: not reported
  std::int32_t remaining_percent = -1;  // -1: not reported
};

struct MaterialSystem {
  std::vector<MaterialSlot> slots;  // unit and slot order, as reported
  std::vector<MaterialSlot> external_spools;
  MaterialSlot compatibility_slot;
};

}  // namespace tessaline::core
