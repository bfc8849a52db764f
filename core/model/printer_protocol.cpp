#include "core/model/printer_protocol.h"

#include <array>

namespace tessaline::core {
namespace {

using P = PrinterProtocol;

// The record of every value without a driver: also what the lines and the
// trace call such a protocol.
constexpr PrinterDriver unsupported{static_cast<P>(255), 255, "unsupported", "", "", 0, 0, 0, 0, 0,
                                    "unsupported", "unknown"};

// One row per protocol. The three names differ on purpose: the driver id is
// what device settings store, the line name what the engine's lines print (a
// protocol they have no name for prints as "unsupported"), the trace name what
// the trace files a connection under.
//   protocol, storage id, driver id, display name, family, capabilities,
//   default port, flag, default resin, dashboard, line name, trace name
constexpr std::array<PrinterDriver, 11> drivers{{
    {P::moonraker, 0, "moonraker", "Klipper", "klipper", 0x81, 7125, 0, 0, 1,
     "moonraker", "moonraker"},
    {P::bambu_lan, 1, "bambu_lan", "Bambu Lab", "bambu", 0x7E, 8883, 0, 0, 1,
     "bambu", "bambu"},
    {P::prusalink, 2, "prusalink", "Prusa Research", "prusa", 0x181, 80, 1, 0, 1,
     "prusalink", "prusalink"},
    {P::elegoo_sdcp, 3, "elegoo_sdcp", "ELEGOO", "elegoo", 0x02, 3030, 1, 0, 1,
     "elegoo_sdcp", "elegoo"},
    {P::elegoo_cc2, 4, "elegoo_cc2", "ELEGOO", "elegoo", 0x06, 1883, 1, 0, 1,
     "elegoo_cc2", "elegoo_cc2"},
    {P::uniformation_sdcp, 6, "uniformation_sdcp", "UniFormation", "uniformation", 0x02, 3030, 1, 1, 1,
     "uniformation", "uniformation"},
    {P::tinymaker, 7, "tinymaker", "TinyMaker", "tinymaker", 0x80, 80, 1, 1, 1,
     "tinymaker", "tinymaker"},
    {P::octoprint, 8, "octoprint", "OctoPrint", "octoprint", 0x81, 80, 1, 0, 1,
     "octoprint", "octoprint"},
    {P::anycubic_kobra_signed, 9, "anycubic_kobra_signed", "Anycubic", "anycubic", 0x1A, 18910, 1, 0, 1,
     "anycubic_kobra_signed", "anycubic"},
    {P::formlabs, 10, "formlabs", "Formlabs", "formlabs", 0x02, 443, 1, 1, 1,
     "unsupported", "formlabs"},
    {P::creality_lan, 11, "creality_lan", "Creality", "creality", 0x00, 9999, 1, 0, 1,
     "unsupported", "creality_lan"},
}};

// Index by protocol value; entry 5 has no driver.
constexpr std::array<const PrinterDriver*, 12> by_value{
    &drivers[0], &drivers[1], &drivers[2], &drivers[3], &drivers[4], nullptr,
    &drivers[5], &drivers[6], &drivers[7], &drivers[8], &drivers[9], &drivers[10]};

const PrinterDriver* lookup(std::uint8_t value) {
  return value < by_value.size() ? by_value[value] : nullptr;
}

}  // namespace

const PrinterDriver& printer_driver(PrinterProtocol protocol) {
  const PrinterDriver* d = lookup(static_cast<std::uint8_t>(protocol));
  return d ? *d : unsupported;
}

bool printer_protocol_supported(PrinterProtocol protocol) {
  return lookup(static_cast<std::uint8_t>(protocol)) != nullptr;
}

bool printer_protocol_from_id(std::string_view id, PrinterProtocol& out) {
  for (const PrinterDriver& d : drivers) {
    if (id == d.id) {
      out = d.protocol;
      return true;
    }
  }
  return false;
}

bool printer_protocol_from_storage_id(std::uint8_t storage_id, PrinterProtocol& out) {
  const PrinterDriver* d = lookup(storage_id);
  if (!d) return false;
  out = d->protocol;
  return true;
}

bool printer_supports(PrinterProtocol protocol, std::uint32_t capabilities) {
  return (printer_driver(protocol).capabilities & capabilities) != 0;
}

}  // namespace tessaline::core
