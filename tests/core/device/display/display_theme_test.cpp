/*
 * Holds the display's colours to exact values, so a change in a palette or in the mixing of
 * colours shows up here. A theme name and the caller's own palette go through two separate
 * lookups: resolved_theme gives the palette, and resolved_theme_style gives the style with its
 * derived colours, level and flags. The two number their colours differently and part ways for
 * unknown names, so neither result can stand in for the other. phase_color then picks one colour
 * of a palette for a job's phase. The tests share only constant names and a palette builder, so
 * they can run in any order.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "core/device/display/display_theme.h"

using namespace tessaline::core;

namespace {

const char* const fixed_themes[] = {"ice",       "red",       "mono",        "green",         "ember",  "banana",
                                    "sunset",    "cyberpunk", "ios_glass",   "fluent_dark", "retro_terminal"};

// Each slot holds its own index under a top byte of 0xAB, so slot 3 is 0xAB000003: a colour taken
// from the wrong slot shows, and so does a top byte that was lost. The accent then replaces slot 0
// and the background slot 10.
ThemeColors custom(std::uint32_t accent, std::uint32_t background) {
  ThemeColors c;
  for (std::size_t i = 0; i < c.colors.size(); ++i) c.colors[i] = 0xAB000000u | static_cast<std::uint32_t>(i);
  c.colors[0] = accent;
  c.colors[10] = background;
  return c;
}

}  // namespace

TEST(DisplayTheme, SupportedNames) {
  for (const char* name : fixed_themes) EXPECT_TRUE(supported_theme(name)) << name;
  EXPECT_TRUE(supported_theme("custom"));
  // Names match exactly: another case or a trailing space makes a name unknown.
  for (const char* name : {"Green", "iOS_glass", "", "blue", "green "}) EXPECT_FALSE(supported_theme(name)) << name;
}

TEST(DisplayTheme, FixedStylesMirrorTheirPalettes) {
  const ThemeColors ignored = custom(0x123456, 0x654321);
  for (const char* name : fixed_themes) {
    const ThemeColors palette = resolved_theme(name, ignored);
    const ThemeStyle style = resolved_theme_style(name, ignored);
    // The two types hold these colours in opposite places: the accent is slot 0 of the palette and
    // slot 10 of the style, the background the other way round. Copying by index would swap them.
    EXPECT_EQ(style.colors[0], palette.colors[10]) << name;  // background
    EXPECT_EQ(style.colors[10], palette.colors[0]) << name;  // accent
    EXPECT_EQ(style.terminal_style, std::string(name) == "retro_terminal") << name;
    EXPECT_EQ(style.glass_style, std::string(name) == "ios_glass") << name;
  }
  EXPECT_EQ(resolved_theme_style("ember", ignored).level, 18);
  EXPECT_EQ(resolved_theme_style("ios_glass", ignored).level, 18);
  EXPECT_EQ(resolved_theme_style("fluent_dark", ignored).level, 2);
  EXPECT_EQ(resolved_theme_style("retro_terminal", ignored).level, 0);
  EXPECT_EQ(resolved_theme_style("sunset", ignored).level, 12);
  EXPECT_EQ(resolved_theme("banana", ignored).colors[0], 0xf4ee2au);
  EXPECT_EQ(resolved_theme_style("ice", ignored).on_accent, 0xf5fdffu);
}

TEST(DisplayTheme, CustomPaletteIsCopiedBitForBit) {
  const ThemeColors mine = custom(0xFF123456, 0x7F000000);
  // The whole palette is compared, so the top bytes 0xFF, 0x7F and 0xAB must survive as well.
  EXPECT_EQ(resolved_theme("custom", mine), mine);
}

// For a name it does not know, the palette lookup answers with green while the style lookup has a
// fallback of its own: the accent is 0x00e5d4 in the one and 0x00ff66 in the other. Code that
// takes both for such a name gets colours that do not match.
TEST(DisplayTheme, UnknownNamesGetTheGreenPaletteButTheFallbackStyle) {
  const ThemeColors mine = custom(0x111111, 0x222222);
  const ThemeColors green = resolved_theme("green", mine);
  EXPECT_EQ(green.colors[0], 0x00e5d4u);
  const ThemeStyle green_style = resolved_theme_style("green", mine);
  for (const char* name : {"", "Green", "gren", "blue"}) {
    EXPECT_EQ(resolved_theme(name, mine), green) << name;
    const ThemeStyle style = resolved_theme_style(name, mine);
    EXPECT_NE(style, green_style) << name;
    EXPECT_EQ(style.colors[10], 0x00ff66u) << name;
    EXPECT_EQ(style.colors[0], 0x000000u) << name;
    EXPECT_EQ(style.on_accent, 0x02120au) << name;
    EXPECT_EQ(style.level, 12) << name;
  }
}

TEST(DisplayTheme, CustomStyleWorkedExamples) {
  struct Case {
    std::uint32_t accent;
    std::uint32_t background;
    std::array<std::uint32_t, 10> derived;
    std::uint32_t on_accent;
  } cases[] = {
      {0xff0000,
       0x000000,
       {0x000000, 0x280000, 0x0f0f0f, 0x1c1c1c, 0x2d0000, 0x6b0000, 0x454646, 0xf8fafc, 0xcbcdce, 0x8f9192},
       0xffffff},
      {0xffd000,
       0xffffff,
       {0xffffff, 0xfffae5, 0xededed, 0xdddddd, 0xfff6d1, 0xffeb93, 0xb9b9b9, 0x050807, 0x323433, 0x6e6f6f},
       0x050807},
  };
  for (const Case& c : cases) {
    const ThemeColors mine = custom(c.accent, c.background);
    const ThemeStyle style = resolved_theme_style("custom", mine);
    for (std::size_t i = 0; i < c.derived.size(); ++i) EXPECT_EQ(style.colors[i], c.derived[i]) << i;
    EXPECT_EQ(style.colors[10], mine.colors[0]);
    EXPECT_EQ(style.colors[11], mine.colors[1]);  // top byte kept
    EXPECT_EQ(style.on_accent, c.on_accent);
    EXPECT_EQ(style.level, 12);
    EXPECT_FALSE(style.terminal_style);
    EXPECT_FALSE(style.glass_style);
  }
}

TEST(DisplayTheme, CustomStyleDarkAndLightEdge) {
  struct Case {
    std::uint32_t background;
    std::uint32_t text;
    std::uint32_t surface2;  // 6 % of the edge colour
  } cases[] = {
      {0x919191, 0xf8fafc, 0x979797},  // 145: still dark, white edge
      {0x929292, 0x050807, 0x878787},  // 146: light, black edge
      // The top byte of the background is not part of the colour.
      {0xFF919191, 0xf8fafc, 0x979797},
  };
  for (const Case& c : cases) {
    const ThemeStyle style = resolved_theme_style("custom", custom(0x000000, c.background));
    // The style keeps only the low 24 bits of the background, so 0xFF919191 is stored and judged
    // as 0x919191.
    EXPECT_EQ(style.colors[0], c.background & 0xFFFFFFu);
    EXPECT_EQ(style.colors[7], c.text) << std::hex << c.background;
    EXPECT_EQ(style.colors[2], c.surface2) << std::hex << c.background;
    EXPECT_EQ(style.on_accent, 0xffffffu);  // a black accent is dark
  }
}

TEST(DisplayTheme, PhaseColors) {
  ThemeColors p;
  // Slot i holds 100 + i, so a wrong result tells which slot it came from.
  for (std::size_t i = 0; i < p.colors.size(); ++i) p.colors[i] = 100 + static_cast<std::uint32_t>(i);
  struct Case {
    std::uint8_t phase;
    std::size_t index;
  } cases[] = {{0, 9}, {1, 3}, {2, 4}, {3, 0}, {4, 5}, {5, 1}, {6, 2}, {7, 2}, {8, 9}, {255, 9}};
  for (const Case& c : cases) {
    EXPECT_EQ(phase_color(p, static_cast<JobPhase>(c.phase), true), p.colors[c.index]) << int(c.phase);
    // With the flag false the phase no longer matters and slot 8 is used throughout.
    EXPECT_EQ(phase_color(p, static_cast<JobPhase>(c.phase), false), p.colors[8]) << int(c.phase);
  }
}
