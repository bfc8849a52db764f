#pragma once
// How the system talks to a printer, and the constant driver record of each
// protocol. The table is fixed at compile time; lookups never fail. It is the
// one table of a protocol's names: its driver id, its maker's display name,
// its name on the engine's lines and its name in the trace.
#include <cstdint>
#include <string_view>

namespace tessaline::core {

// The numeric value is also the storage id that device settings keep.
enum class PrinterProtocol : std::uint8_t {
  moonraker = 0,
  bambu_lan = 1,
  prusalink = 2,
  elegoo_sdcp = 3,
  elegoo_cc2 = 4,
  // 5 has no driver and yields the "unsupported" record.
  uniformation_sdcp = 6,
  tinymaker = 7,
  octoprint = 8,
  anycubic_kobra_signed = 9,
  formlabs = 10,
  creality_lan = 11,
};

enum PrinterCapability : std::uint32_t {
  api_key = 0x1,
  serial_number = 0x2,
  access_code = 0x4,
  http_endpoint = 0x80,
};

struct PrinterDriver {
  PrinterProtocol protocol;
  std::uint8_t storage_id;
  const char* id;
  const char* display_name;
  const char* family;
  std::uint32_t capabilities;
  std::uint16_t default_port;
  std::uint8_t flag;           // carried in the table; no operation reads it
  std::uint8_t default_resin;  // 1: resin printer unless the job says otherwise
  std::uint8_t dashboard;      // 1: may be the device's selected printer
  const char* line_name;       // on the engine's standard-error lines
  const char* trace_name;      // of the trace session a connection opens
};

const PrinterDriver& printer_driver(PrinterProtocol protocol);
bool printer_protocol_supported(PrinterProtocol protocol);
bool printer_protocol_from_id(std::string_view id, PrinterProtocol& out);
bool printer_protocol_from_storage_id(std::uint8_t storage_id, PrinterProtocol& out);
bool printer_supports(PrinterProtocol protocol, std::uint32_t capabilities);

}  // namespace tessaline::core
