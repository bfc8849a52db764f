#pragma once
// The device display's named themes: the palette of status colours and the
// surface and text colours each screen is drawn with. Colours are 0x00RRGGBB.
#include <array>
#include <cstdint>
#include <string_view>

#include "core/model/printer_enums.h"

namespace tessaline::core {

// 0 printing and accent, 1 completed, 2 failed or cancelled, 3 standby,
// 4 preparing, 5 paused, 8 offline, 9 any other phase, 10 background;
// 6, 7 and 11 are further palette colours.
struct ThemeColors {
  std::array<std::uint32_t, 12> colors{};
  bool operator==(const ThemeColors&) const = default;
};

// colors: 0 background, 7 text, 10 accent, the rest surfaces and tints.
struct ThemeStyle {
  std::array<std::uint32_t, 12> colors{};
  std::uint32_t on_accent = 0;  // drawn on top of the accent colour
  std::uint8_t level = 0;
  bool terminal_style = false;
  bool glass_style = false;
  bool operator==(const ThemeStyle&) const = default;
};

bool supported_theme(std::string_view name);
// A fixed theme's palette; "custom" gives the caller's colours unchanged, any
// other name the "green" palette.
ThemeColors resolved_theme(std::string_view name, const ThemeColors& custom);
// A fixed theme's style; "custom" derives one from the caller's background
// and accent; any other name gets a fallback style of its own.
ThemeStyle resolved_theme_style(std::string_view name, const ThemeColors& custom);
// The colour of a job phase, or the offline colour.
std::uint32_t phase_color(const ThemeColors& palette, JobPhase phase, bool online);

}  // namespace tessaline::core
