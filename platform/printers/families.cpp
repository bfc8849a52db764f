/*
 * Maps a protocol to the family row that serves it by walking a small array of pointers in order.
 * The rows themselves live behind their families' accessors; only their addresses are gathered
 * here, so a new family is found only once its accessor is in the array.
 */
#include "platform/printers/families.h"

#include <algorithm>
#include <array>

#include "platform/printers/anycubic/anycubic_family.h"
#include "platform/printers/bambu/bambu_family.h"
#include "platform/printers/elegoo_cc2/elegoo_cc2_family.h"
#include "platform/printers/moonraker/moonraker_family.h"
#include "platform/printers/octoprint/octoprint_family.h"
#include "platform/printers/prusalink/prusalink_family.h"
#include "platform/printers/sdcp/sdcp_family.h"
#include "platform/printers/tinymaker/tinymaker_family.h"

namespace tessaline::platform {
namespace {

constexpr PrinterFamily no_family{};

const std::array<const PrinterFamily*, 8>& table() {
  // Built on the first call, so the accessors run then and not during static initialization.
  static const std::array<const PrinterFamily*, 8> rows{
      &moonraker_family(), &bambu_family(),     &prusalink_family(), &sdcp_family(),
      &elegoo_cc2_family(), &tinymaker_family(), &octoprint_family(), &anycubic_family()};
  return rows;
}

}  // namespace

const PrinterFamily& printer_family(core::PrinterProtocol protocol) {
  // The first row listing the protocol wins.
  for (const PrinterFamily* family : table()) {
    if (std::find(family->protocols.begin(), family->protocols.end(), protocol) !=
        family->protocols.end()) {
      return *family;
    }
  }
  return no_family;
}

std::span<const PrinterFamily* const> printer_families() { return table(); }

}  // namespace tessaline::platform
