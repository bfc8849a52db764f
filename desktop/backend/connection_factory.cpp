/*
 * Maps a printer protocol to a newly built connection and its poll interval through one switch.
 * HTTP families share one interval, the MQTT families another, and SDCP has its own. A refusal is
 * an empty MadeConnection rather than an exception, so a caller has to test the pointer before
 * using it.
 */
#include "desktop/backend/connection_factory.h"

#include "desktop/printers/anycubic/anycubic_connection.h"
#include "desktop/printers/bambu/bambu_connection.h"
#include "desktop/printers/elegoo_cc2/cc2_connection.h"
#include "desktop/printers/moonraker/moonraker_connection.h"
#include "desktop/printers/octoprint/octoprint_connection.h"
#include "desktop/printers/prusalink/prusalink_connection.h"
#include "desktop/printers/sdcp/sdcp_connection.h"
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
      // Both protocols pass the same LAN check above, so the class is chosen only after it.
      if (protocol == PrinterProtocol::elegoo_cc2) {
        return {std::make_unique<Cc2Connection>(printer.endpoint), mqtt_poll_ms};
      }
      return {std::make_unique<AnycubicConnection>(printer.endpoint), mqtt_poll_ms};
    case PrinterProtocol::bambu_lan:
      return {std::make_unique<BambuConnection>(printer.endpoint), mqtt_poll_ms};
    case PrinterProtocol::elegoo_sdcp:
    case PrinterProtocol::uniformation_sdcp:
      // Every request carries the message id discovery learned.
      return {std::make_unique<SdcpConnection>(printer.endpoint, printer.network_identity), sdcp_poll_ms};
    // A protocol without a case of its own ends here and yields a null connection with interval 0,
    // so a newly added enum value is refused until it gets a case.
    default:
      return {};
  }
}

}  // namespace desktop
