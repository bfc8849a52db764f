/*
 * Derives brand, model and brand key from two sources in turn. Metadata lines of the configuration
 * come first; a factory signature found afterwards replaces what they said. The brand key is
 * settled last, from the signature or else by searching the brand text, so it depends on both
 * earlier steps.
 */
#include "platform/printers/moonraker/moonraker_identity.h"

#include <array>
#include <initializer_list>
#include <string_view>

#include "core/text/ascii_text.h"

namespace tessaline::platform::moonraker_identity {
namespace {

std::string_view trim_view(std::string_view text) { return core::trim_ascii(text, core::ascii_white_space); }

bool contains_all(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  for (const std::string_view needle : needles) {
    if (haystack.find(needle) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

std::string trim(std::string text) { return std::string(trim_view(text)); }

// Each line is trimmed, stripped of one "#", and split at its first colon: "# Model: K1" with key
// "model" returns "K1". Later colons stay in the value. The first matching name ends the search
// even when its value is empty.
std::string config_metadata(const std::string& config, std::string key) {
  key = core::ascii_lowered(key);
  const std::string_view all(config);
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\n', start);
    std::string_view line =
        trim_view(all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    // Moved on before the checks below, since a line without a colon continues the loop; a last
    // line without a newline sets it to the size and ends the loop.
    start = end == std::string_view::npos ? all.size() : end + 1;

    // A commented metadata line counts like a plain one.
    if (!line.empty() && line.front() == '#') line = trim_view(line.substr(1));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (core::ascii_lowered(trim_view(line.substr(0, colon))) == key) {
      return std::string(trim_view(line.substr(colon + 1)));
    }
  }
  return {};
}

std::string brand_for(std::string text) {
  struct Needle {
    std::string_view needle;
    const char* key;
  };
  // Searched in this order, so the first needle found decides: a text naming both Voron and
  // Klipper gives "voron".
  static constexpr std::array<Needle, 13> brands{{
      {"creality", "creality"},
      {"snapmaker", "snapmaker"},
      {"prusa", "prusa"},
      {"anycubic", "anycubic"},
      {"elegoo", "elegoo"},
      {"qidi", "qidi"},
      {"sovol", "sovol"},
      {"flashforge", "flashforge"},
      {"ankermake", "ankermake"},
      {"voron", "voron"},
      {"rat rig", "ratrig"},
      {"ratrig", "ratrig"},
      {"klipper", "klipper"},
  }};
  const std::string lowered = core::ascii_lowered(text);
  for (const Needle& n : brands) {
    if (lowered.find(n.needle) != std::string::npos) return n.key;
  }
  return {};
}

Identity identify(bool config_valid, const std::string& config, const std::string& objects) {
  Identity id;
  if (config_valid) {
    id.brand = config_metadata(config, "manufacturer");
    if (id.brand.empty()) id.brand = config_metadata(config, "brand");
    id.model = config_metadata(config, "model");
    if (!id.brand.empty() || !id.model.empty()) id.evidence = "printer.cfg metadata";
  }

  // Factory configurations name no brand; their markers may be split between
  // printer.cfg and the object list, so both are searched together.
  const std::string haystack = core::ascii_lowered(config + "\n" + objects);
  const auto has = [&haystack](std::string_view needle) {
    return haystack.find(needle) != std::string::npos;
  };
  // A null model keeps the one read from the metadata, while brand, key and evidence are replaced.
  const auto set = [&id](const char* brand, const char* model, const char* key, const char* why) {
    id.brand = brand;
    if (model != nullptr) id.model = model;
    id.brand_key = key;
    id.evidence = why;
  };
  // The haystack is lower case, so a needle with a capital would never match. The first match ends
  // the chain: a text holding both "# f008" and "# f021" becomes a K2 Plus.
  if (has("# f008") || contains_all(haystack, {"prtouch_v3", "[stepper_z1]", "[z_tilt]", "[box]"})) {
    set("Creality", "K2 Plus", "creality", "Creality K2 Plus factory configuration");
  } else if (has("snapmaker u1") ||
             contains_all(haystack, {"fm175xx_reader", "flow_calibrator", "mcu e3"})) {
    set("Snapmaker", "U1", "snapmaker", "Snapmaker U1 factory configuration");
  } else if (has("# f021")) {
    set("Creality", "K2 Series", "creality", "Creality K2 Series factory configuration");
  } else if (has("# qidi plus4") || has("# qidi plus 4")) {
    set("QIDI Tech", "Plus4", "qidi", "QIDI Plus4 configuration header");
  } else if (has("/home/sovol/printer_data/")) {
    set("Sovol", nullptr, "sovol", "Sovol factory configuration path");
  }

  // Without a signature the key comes from the metadata brand; an empty or unlisted brand leaves
  // it empty.
  if (id.brand_key.empty()) id.brand_key = brand_for(id.brand);
  return id;
}

}  // namespace tessaline::platform::moonraker_identity
