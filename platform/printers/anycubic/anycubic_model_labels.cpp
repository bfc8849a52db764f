#include "platform/printers/anycubic/anycubic_model_labels.h"

#include <cstddef>

namespace tessaline::platform {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

const char* discovery_anycubic_model_label(std::string_view model_text) {
  constexpr std::string_view maker_prefix = "anycubic ";
  if (model_text.size() >= maker_prefix.size() &&
      equal_ignoring_ascii_case(model_text.substr(0, maker_prefix.size()), maker_prefix)) {
    model_text.remove_prefix(maker_prefix.size());
  }
  for (const char* label : anycubic_model_labels) {
    if (equal_ignoring_ascii_case(model_text, label)) return label;
  }
  return "";
}

}  // namespace tessaline::platform
