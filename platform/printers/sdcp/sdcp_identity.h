#pragma once
// Who an SDCP printer (Elegoo or Uniformation) says it is, read from its
// Attributes, and whether a Status belongs to a filament printer. Pure.
#include <cjson/cJSON.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaline::platform {

// Identity of an SDCP or CC2 printer. For SDCP the serial is the mainboard
// id in lower-case hexadecimal; for CC2 it is the printer's serial number.
struct ElegooIdentity {
  std::string brand = "ELEGOO";
  std::string model;
  std::string serial;
  std::string firmware_version;
};

// Exactly 16 or 32 hexadecimal digits, either case: the form of a mainboard
// id and of a message "Id".
bool elegoo_sdcp_valid_mainboard_id(std::string_view text);

// A task id: 36 characters, "-" at 8, 13, 18 and 23, hex digits (either
// case) everywhere else.
bool uniformation_valid_task_id(std::string_view text);

// Fills `identity` from an Attributes object: "MachineName" must be
// non-empty, the mainboard id is "MainboardID" when present, else
// `fallback`, and "ProtocolVersion", when present, must be "V3.0.0". The
// decoded id is not compared with the fallback: a caller expecting one
// printer compares the result. On failure `identity` is left unchanged.
bool sdcp_decode_identity(const cJSON* attributes, ElegooIdentity& identity,
                          std::string_view fallback);

// A whole discovery reply: the gate, then the identity from its "Data"
// (which must carry its own "MainboardID") and the root "Id", returned as
// sent. Outputs are written only on success.
bool elegoo_sdcp_decode_discovery(std::string_view text, ElegooIdentity& identity,
                                  std::string* id_out = nullptr);

// The object's member `name` when it is a printable UTF-8 string of at most
// max_bytes; an empty text otherwise (an empty and a refused member look
// alike).
std::string sdcp_text(const cJSON* object, std::string_view name, std::size_t max_bytes);

// True when the Status carries a filament printer's nozzle or bed
// temperature: a finite number or an array of exactly two numbers.
bool sdcp_fdm_status(const cJSON* status);

}  // namespace tessaline::platform
