/*
 * Picks one light from a list of object names in a single pass. The type prefix gives the kind,
 * the words in the rest give a score, and the highest score is kept. A tie at the top gives an
 * empty descriptor.
 */
#include "platform/printers/moonraker/moonraker_lighting.h"

#include <array>
#include <string_view>

#include "core/text/ascii_text.h"

namespace tessaline::platform {
namespace {

struct LightType {
  std::string_view prefix;
  std::uint8_t kind;
};

// The blank at the end of each prefix keeps longer type names out: "led_effect glow" does not
// start with "led ".
constexpr std::array<LightType, 7> light_types{{
    {"led ", 1},
    {"neopixel ", 1},
    {"dotstar ", 1},
    {"pca9533 ", 1},
    {"pca9632 ", 1},
    {"output_pin ", 2},
    {"pwm_tool ", 2},
}};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Lower case with "-" and blanks as "_", so "Chamber-LED" and "chamber led"
// score like "chamber_led".
std::string scoring_form(std::string_view config) {
  std::string out(config);
  for (char& c : out) {
    c = core::ascii_lower(c);
    if (c == '-' || c == ' ') c = '_';
  }
  return out;
}

// By example: "case_light" gives 120, "work_light" 115, "desk_lamp" 100, a bare "led" 80, and
// "status_led" 0, which is never chosen.
int light_score(std::string_view config) {
  const std::string name = scoring_form(config);
  const bool chamber_like = contains(name, "chamber") || contains(name, "cavity") ||
                            contains(name, "enclosure") || contains(name, "case");
  const bool light_like = contains(name, "light") || contains(name, "lamp");
  const std::string_view view(name);
  // "led" must stand as a word of its own, or "filled_case" would pass for a case light.
  const bool led_word =
      view == "led" || view.ends_with("_led") || view.starts_with("led_") || contains(view, "_led_");
  if (chamber_like && (led_word || light_like)) return 120;
  if (contains(view, "printer_light") || contains(view, "work_light") || contains(view, "main_light")) {
    return 115;
  }
  if (light_like) return 100;
  if (view == "led") return 80;
  return 0;
}

}  // namespace

MoonrakerLightDescriptor discover_moonraker_light(const std::vector<std::string>& names) {
  int best_score = 0;
  bool tie = false;
  MoonrakerLightDescriptor best;
  for (const std::string& name : names) {
    const LightType* type = nullptr;
    for (const LightType& candidate : light_types) {
      if (name.size() > candidate.prefix.size() && std::string_view(name).starts_with(candidate.prefix)) {
        type = &candidate;
        break;
      }
    }
    if (type == nullptr) continue;
    const std::string_view config = std::string_view(name).substr(type->prefix.size());
    const int score = light_score(config);
    if (score <= 0) continue;
    // A better score clears an earlier tie: 100, 100, 120 ends with the third. A name listed twice
    // ties with itself.
    if (score > best_score) {
      best = {type->kind, name, std::string(config)};
      best_score = score;
      tie = false;
    } else if (score == best_score) {
      tie = true;
    }
  }
  // Two equally likely lights: watching the wrong one is worse than none.
  if (tie) return {};
  return best;
}

}  // namespace tessaline::platform
