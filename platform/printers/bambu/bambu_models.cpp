/*
 * Maps identity texts and serials to a model, and a model to its name and capabilities, through
 * two constant tables. The rows table is indexed by model value, so its order must follow the
 * enumeration; the identity tests carry their model with them, so their order is free to express
 * precedence. Input that matches nothing gives the unknown model. A model without a row gets a
 * placeholder name and default capabilities.
 */
#include "platform/printers/bambu/bambu_models.h"

#include <array>
#include <string>

#include "core/text/ascii_text.h"

namespace tessaline::platform {
namespace {

using M = BambuPrinterModel;

// A new model needs this count raised and its row put at the matching position. Too few rows would
// still compile and leave blank ones with a null name at the end.
constexpr std::size_t model_count = 14;

struct ModelRow {
  const char* name;
  std::string_view serial_prefix;  // empty: recognised only from identity texts
  BambuCapabilities capabilities;
};

// Indexed by model value - 1. Note the crossed pair: serials beginning
// "01S" are P1P printers and "01P" P1S printers.
constexpr std::array<ModelRow, model_count> rows{{
    {"A1 mini", "030", {bambu_camera_jpeg_tls, 1, 0, 1, 300000}},
    {"A1", "039", {bambu_camera_jpeg_tls, 1, 0, 1, 300000}},
    {"A2L", "", {bambu_camera_jpeg_tls, 1, 1, 1, 60000}},
    {"P1P", "01S", {bambu_camera_jpeg_tls, 1, 0, 1, 300000}},
    {"P1S", "01P", {bambu_camera_jpeg_tls, 1, 0, 1, 300000}},
    {"P2S", "22E", {bambu_camera_other, 1, 1, 1, 60000}},
    {"X1", "00W", {bambu_camera_other, 1, 0, 1, 300000}},
    {"X1C", "00M", {bambu_camera_other, 1, 0, 1, 300000}},
    {"X1E", "03W", {bambu_camera_other, 1, 0, 1, 300000}},
    {"H2S", "093", {bambu_camera_other, 1, 1, 1, 60000}},
    {"H2D", "094", {bambu_camera_other, 2, 1, 1, 60000}},
    {"H2D Pro", "", {bambu_camera_other, 2, 1, 1, 60000}},
    {"H2C", "31B", {bambu_camera_other, 2, 1, 1, 60000}},
    {"X2D", "", {bambu_camera_other, 2, 1, 1, 60000}},
}};

const ModelRow* row_of(BambuPrinterModel model) {
  const auto value = static_cast<std::size_t>(model);
  // The range check comes before the subtraction, so a value of 0 or one above 14 gives null
  // instead of a row outside the table.
  return value >= 1 && value <= model_count ? &rows[value - 1] : nullptr;
}

// Identity tests in order: the first that holds decides. "Contains" tests
// come before whole-text tests of shorter names, so "A1MINI" never reads as
// A1, "H2DPRO" as H2D or "X1E" as X1.
struct IdentityTest {
  std::array<std::string_view, 2> contains;
  std::array<std::string_view, 2> is;
  BambuPrinterModel model;
};

// The "3DPRINTER" rows must stay behind the longer names as well: "3DPrinter-X1-Carbon" becomes
// 3DPRINTERX1CARBON, which contains both X1CARBON and 3DPRINTERX1.
constexpr std::array<IdentityTest, 14> identity_tests{{
    {{"A1MINI", ""}, {"N1", ""}, M::a1_mini},
    {{"A2L", ""}, {"N9", ""}, M::a2l},
    {{"P1P", ""}, {"C11", ""}, M::p1p},
    {{"P1S", ""}, {"C12", ""}, M::p1s},
    {{"P2S", ""}, {"N7", ""}, M::p2s},
    {{"X1CARBON", "X1C"}, {"BLP001", ""}, M::x1c},
    {{"X1E", ""}, {"C13", ""}, M::x1e},
    {{"H2DPRO", ""}, {"O1E", ""}, M::h2d_pro},
    {{"H2D", ""}, {"O1D", ""}, M::h2d},
    {{"H2C", ""}, {"O1C2", "O1C"}, M::h2c},
    {{"H2S", ""}, {"O1S", ""}, M::h2s},
    {{"X2D", ""}, {"N6", ""}, M::x2d},
    {{"3DPRINTERA1", ""}, {"A1", "N2S"}, M::a1},
    {{"3DPRINTERX1", ""}, {"X1", "BLP002"}, M::x1},
}};

// The firmware's version report names products "Bambu Lab A1": without the
// maker's name in front, the plain "A1" and "X1" match as whole texts.
constexpr std::string_view maker_prefix = "BAMBULAB";

BambuPrinterModel model_from_one(std::string_view text) {
  std::string normal;
  normal.reserve(text.size());
  for (const char c : text) {
    // Dropping punctuation and spaces and raising case lets one spelling per name suffice: "Bambu
    // Lab A1 mini" becomes BAMBULABA1MINI, loses the prefix and matches A1MINI.
    if (!core::ascii_letter_or_digit(c)) continue;
    normal.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  std::string_view name = normal;
  // A text that is nothing but the maker's name stays whole; it matches no test and ends as
  // unknown.
  if (name.size() > maker_prefix.size() && name.starts_with(maker_prefix)) name.remove_prefix(maker_prefix.size());
  if (name.empty()) return M::unknown;
  for (const IdentityTest& test : identity_tests) {
    for (const std::string_view part : test.contains) {
      // Empty strings only fill unused places in the table. They must be skipped, because a search
      // for an empty string succeeds in every name.
      if (!part.empty() && name.find(part) != std::string_view::npos) return test.model;
    }
    for (const std::string_view whole : test.is) {
      if (!whole.empty() && name == whole) return test.model;
    }
  }
  return M::unknown;
}

}  // namespace

BambuPrinterModel bambu_model_from_identity(std::string_view first, std::string_view second) {
  const BambuPrinterModel model = model_from_one(first);
  // The second text is read only when the first names no model, so the first wins if they
  // disagree.
  return model != M::unknown ? model : model_from_one(second);
}

BambuPrinterModel bambu_model_from_serial(std::string_view serial) {
  constexpr std::size_t serial_length = 15;
  if (serial.size() != serial_length) return M::unknown;
  for (const char c : serial) {
    if (!core::ascii_letter_or_digit(c)) return M::unknown;
  }
  // The comparison is case-sensitive: "01P" is found at index 4 and gives model value 5, the P1S,
  // while "01p" gives unknown.
  const std::string_view prefix = serial.substr(0, 3);
  for (std::size_t index = 0; index < rows.size(); ++index) {
    if (!rows[index].serial_prefix.empty() && rows[index].serial_prefix == prefix) {
      return static_cast<BambuPrinterModel>(index + 1);
    }
  }
  return M::unknown;
}

const char* bambu_model_name(BambuPrinterModel model) {
  const ModelRow* row = row_of(model);
  // Both results are constant text with static lifetime, so the caller never frees them.
  return row != nullptr ? row->name : "Unknown Bambu Lab model";
}

BambuCapabilities bambu_capabilities_for(BambuPrinterModel model) {
  const ModelRow* row = row_of(model);
  return row != nullptr ? row->capabilities : BambuCapabilities{};
}

}  // namespace tessaline::platform
