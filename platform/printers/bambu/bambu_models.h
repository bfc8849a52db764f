#pragma once
// Bambu printers name themselves by product name ("X1 Carbon", "Bambu Lab
// A1"), by internal model code ("N1", "C11", "O1D") and by a 15-character
// serial whose first three characters encode the model. These turn any of
// them into one model value, its display name and its capabilities. Pure;
// callable from any thread.
#include <cstdint>
#include <string_view>

namespace tessaline::platform {

enum class BambuPrinterModel : std::uint8_t {
  unknown = 0,
  a1_mini = 1,
  a1 = 2,
  a2l = 3,
  p1p = 4,
  p1s = 5,
  p2s = 6,
  x1 = 7,
  x1c = 8,
  x1e = 9,
  h2s = 10,
  h2d = 11,
  h2d_pro = 12,
  h2c = 13,
  x2d = 14,
};

// Camera transports: what serves the printer's camera.
inline constexpr std::uint8_t bambu_camera_none = 0;      // no model recognised
inline constexpr std::uint8_t bambu_camera_jpeg_tls = 1;  // JPEG frames on TLS port 6000
inline constexpr std::uint8_t bambu_camera_other = 2;     // a transport this scanner does not sample

// One model's capabilities. Only camera_transport is read by the scanner;
// the other fields are kept as the model table gives them.
struct BambuCapabilities {
  std::uint8_t camera_transport = bambu_camera_none;
  std::uint8_t field2 = 1;  // 2 for the two-nozzle models
  std::uint8_t field3 = 0;  // 1 for the newer generation
  std::uint8_t field4 = 1;
  std::uint32_t field5 = 300000;

  friend bool operator==(const BambuCapabilities&, const BambuCapabilities&) = default;
};

// The model named by `first`, else by `second` (letters and digits kept and
// upper-cased, a leading "Bambu Lab" dropped); unknown when neither names one.
BambuPrinterModel bambu_model_from_identity(std::string_view first, std::string_view second);

// The model of a 15-character serial of ASCII letters and digits by its
// first three characters (case-sensitive); unknown for anything else.
BambuPrinterModel bambu_model_from_serial(std::string_view serial);

// "A1 mini", "X1C", ...; "Unknown Bambu Lab model" for unknown and any value
// outside the table. Static text, never null.
const char* bambu_model_name(BambuPrinterModel model);

// The model's row; {0, 1, 0, 1, 300000} for unknown and any value outside the table.
BambuCapabilities bambu_capabilities_for(BambuPrinterModel model);

}  // namespace tessaline::platform
