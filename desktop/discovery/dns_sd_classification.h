#pragma once
// What a DNS-SD service says about a printer: which enumerated service types
// are Creality printers', which TXT entries mark a service of another type as
// a 3D printer, and which model and firmware texts an instance name or TXT
// record yields. Pure functions of their arguments.
#include <optional>
#include <string>
#include <string_view>

#include "core/model/printer_protocol.h"
#include "desktop/net/endpoint.h"

namespace desktop {

// Evidence labels: why a service of another type counts as a printer. Arrays,
// so that each label is one object whose address compares equal everywhere.
inline constexpr char evidence_ipp_print3d_path[] = "ipp_print3d_path";
inline constexpr char evidence_pdl_model_3mf[] = "pdl_model_3mf";
inline constexpr char evidence_device_class_3d_printer[] = "device_class_3d_printer";

// CrealityTcp or CrealityUdp for "_creality-<name>._tcp.local" or "._udp.local"
// (any case, one final dot allowed), Plain for every other type.
BonjourService creality_service(std::string_view type);

// The evidence label a TXT entry gives, or null. Keys compare exactly.
const char* printer_txt_evidence(std::string_view key, std::string_view value);

// The Creality model an instance name starts with ("K1-Max-A1B2" -> "K1 Max").
std::string creality_model(std::string_view instance);

// "U1" for the TXT "machine_type" "Snapmaker U1", else empty.
std::string snapmaker_model(std::string_view machine_type);

// The TXT "version" unchanged when it is [v]N.N[.N[.N]] (1 to 3 digits each), else empty.
std::string snapmaker_version(std::string_view version);

// The model text an endpoint of this kind and hint shows for its instance name.
std::string bonjour_model(BonjourService kind, std::optional<tessaline::core::PrinterProtocol> hint,
                          std::string_view instance);

}  // namespace desktop
