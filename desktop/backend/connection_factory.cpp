#include "desktop/backend/connection_factory.h"

#include "desktop/printers/moonraker/moonraker_connection.h"
#include "desktop/printers/octoprint/octoprint_connection.h"
#include "desktop/printers/prusalink/prusalink_connection.h"
#include "desktop/printers/tinymaker/tinymaker_connection.h"

namespace desktop {

MadeConnection make_printer_connection(tessaline::core::PrinterProtocol protocol, const Located& printer) {
  using tessaline::core::PrinterProtocol;
  switch (protocol) {
    case PrinterProtocol::moonraker:
      return {std::make_unique<MoonrakerConnection>(printer.endpoint), http_poll_ms};
    case PrinterProtocol::prusalink:
      return {std::make_unique<PrusaLinkConnection>(printer.endpoint), http_poll_ms};
    case PrinterProtocol::octoprint:
      return {std::make_unique<OctoPrintConnection>(printer.endpoint), http_poll_ms};
    case PrinterProtocol::tinymaker:
      return {std::make_unique<TinyMakerConnection>(printer.endpoint), http_poll_ms};
    case PrinterProtocol::elegoo_cc2:
    case PrinterProtocol::anycubic_kobra_signed:
      // Outside LAN control mode these printers answer only their vendor's
      // cloud, whatever session arrives for them.
      if (printer.identity.control_mode != "lan") return {};
      // Their MQTT sessions plug in here, polled every mqtt_poll_ms.
      return {};
    case PrinterProtocol::bambu_lan:
      // Its MQTT session plugs in here, polled every mqtt_poll_ms.
      return {};
    case PrinterProtocol::elegoo_sdcp:
    case PrinterProtocol::uniformation_sdcp:
      // The SDCP session plugs in here, polled every sdcp_poll_ms.
      return {};
    default:
      return {};
  }
}

}  // namespace desktop
