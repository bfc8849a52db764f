/*
 * Maps free model text to a fixed label by comparing the whole text.
 */
#include "platform/printers/anycubic/anycubic_model_labels.h"

#include "core/text/ascii_text.h"

namespace tessaline::platform {

const char* discovery_anycubic_model_label(std::string_view model_text) {
  constexpr std::string_view maker_prefix = "anycubic ";
  if (model_text.size() >= maker_prefix.size() &&
      core::ascii_equal_ignoring_case(model_text.substr(0, maker_prefix.size()), maker_prefix)) {
    model_text.remove_prefix(maker_prefix.size());
  }
  // "ANYCUBIC kobra 3" gives "Kobra 3", while "Kobra 3 Pro" gives "" because a partial match is
  // not enough.
  for (const char* label : anycubic_model_labels) {
    if (core::ascii_equal_ignoring_case(model_text, label)) return label;
  }
  return "";
}

}  // namespace tessaline::platform
