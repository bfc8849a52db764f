/*
 * Sorts the texts of a DNS-SD answer into service kinds, evidence labels, models and versions by
 * matching them against fixed patterns. Service types and instance names are lowered and lose one
 * final dot before matching, and TXT evidence values are lowered and trimmed, while machine types
 * and versions are taken as they come. bonjour_model looks at the service kind first and the
 * protocol hint second to choose the rule for an instance name. A text that fits no pattern yields
 * Plain, null or an empty string.
 */
#include "desktop/discovery/dns_sd_classification.h"

#include <array>
#include <cstddef>
#include <utility>

#include "core/text/ascii_text.h"


namespace desktop {
namespace {

using tessaline::core::PrinterProtocol;

constexpr std::size_t txt_value_max = 255;
// The prefix "_creality-" takes indexes 0 to 9, so a first dot at 11 or later leaves a name of at
// least one character.
constexpr std::size_t creality_name_first_dot_min = 11;
// The first dot's index is also the length of the label before it, and DNS caps a label at 63
// bytes.
constexpr std::size_t type_first_dot_max = 63;

std::string lower_without_final_dot(std::string_view text) {
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return tessaline::core::ascii_lowered(text);
}

bool creality_name_byte(char c) { return c == '-' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The first match wins, so longer names must stay ahead of "k1" and "k2": "k1-max-a1b2" would also
// match "k1" followed by a hyphen.
constexpr std::array<std::pair<std::string_view, const char*>, 13> creality_models{{
    {"sparkx-i7", "SPARKX i7"},
    {"sparkx i7", "SPARKX i7"},
    {"k1-se", "K1 SE"},
    {"k1 se", "K1 SE"},
    {"k2-pro", "K2 Pro"},
    {"k2 pro", "K2 Pro"},
    {"k1-max", "K1 Max"},
    {"k1 max", "K1 Max"},
    {"k2-plus", "K2 Plus"},
    {"k2 plus", "K2 Plus"},
    {"k1c", "K1C"},
    {"k1", "K1"},
    {"k2", "K2"},
}};

bool digits_part(std::string_view part) {
  if (part.empty() || part.size() > 3) return false;
  for (const char c : part) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

BonjourService creality_service(std::string_view type) {
  constexpr std::string_view prefix = "_creality-";
  const std::string text = lower_without_final_dot(type);
  if (text.size() <= 9 || text.compare(0, prefix.size(), prefix) != 0) return BonjourService::Plain;
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos || dot < creality_name_first_dot_min || dot > type_first_dot_max) {
    return BonjourService::Plain;
  }
  for (std::size_t index = prefix.size(); index < dot; ++index) {
    if (!creality_name_byte(text[index])) return BonjourService::Plain;
  }
  const std::string_view rest = std::string_view(text).substr(dot);
  if (rest == "._udp.local") return BonjourService::CrealityUdp;
  if (rest == "._tcp.local") return BonjourService::CrealityTcp;
  return BonjourService::Plain;
}

const char* printer_txt_evidence(std::string_view key, std::string_view value) {
  if (value.empty() || value.size() > txt_value_max) return nullptr;
  const std::string lowered = tessaline::core::ascii_lowered(value);
  const std::string_view text = tessaline::core::trim_ascii(lowered);
  if (key == "rp") {
    return text == "/ipp/print3d" || text == "ipp/print3d" ? evidence_ipp_print3d_path : nullptr;
  }
  if (key == "pdl") {
    std::string_view rest = text;
    for (;;) {
      const std::size_t comma = rest.find(',');
      // With no comma left, substr takes the whole rest, so the last entry is still tested before
      // the loop gives up.
      if (tessaline::core::trim_ascii(rest.substr(0, comma)) == "model/3mf") return evidence_pdl_model_3mf;
      if (comma == std::string_view::npos) return nullptr;
      rest.remove_prefix(comma + 1);
    }
  }
  if (key == "device_class" || key == "device_type" || key == "printer_type" || key == "class" || key == "type" ||
      key == "device") {
    if (text == "3dprinter" || text == "3d printer" || text == "3d_printer" || text == "3d-printer") {
      return evidence_device_class_3d_printer;
    }
  }
  return nullptr;
}

std::string creality_model(std::string_view instance) {
  const std::string name = lower_without_final_dot(instance);
  for (const auto& [key, model] : creality_models) {
    if (name == key) return model;
    // Requiring a hyphen after the key keeps "k10" from passing as a K1.
    if (name.size() > key.size() && name.compare(0, key.size(), key) == 0 && name[key.size()] == '-') return model;
  }
  return {};
}

std::string snapmaker_model(std::string_view machine_type) {
  return machine_type == "Snapmaker U1" ? std::string("U1") : std::string();
}

std::string snapmaker_version(std::string_view version) {
  std::string_view rest = version;
  if (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
  std::size_t parts = 0;
  for (;;) {
    const std::size_t dot = rest.find('.');
    // An empty part fails too, which rejects "1..2" and "1."; "v1.2.3" passes with three parts and
    // is returned with its v.
    if (!digits_part(rest.substr(0, dot))) return {};
    ++parts;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (parts < 2 || parts > 4) return {};
  return std::string(version);
}

std::string bonjour_model(BonjourService kind, std::optional<PrinterProtocol> hint, std::string_view instance) {
  if (kind == BonjourService::CrealityTcp || kind == BonjourService::CrealityUdp) return creality_model(instance);
  if (hint == PrinterProtocol::prusalink && lower_without_final_dot(instance) == "prusa-xl") return "XL";
  return {};
}

}  // namespace desktop
