/*
 * Turns a theme name into a palette and a style, and a job's phase into one colour of a palette.
 * Built-in names are looked up in two constant tables, while "custom" is handled before them: its
 * palette is the caller's own and its style is blended from that palette's colours 0, 1 and 10.
 * The functions keep no state. Colours are addressed by position throughout, so the order within a
 * row is part of the contract between the tables, custom_style and phase_color.
 */
#include "core/device/display/display_theme.h"

namespace tessaline::core {
namespace {

struct NamedPalette {
  std::string_view name;
  ThemeColors colors;
};

struct NamedStyle {
  std::string_view name;
  ThemeStyle style;
};

constexpr std::string_view custom_theme = "custom";

// "green" comes first: it is also the palette of every name that is no theme.
constexpr std::array<NamedPalette, 11> palettes{{
    {"green", {{0x00e5d4, 0x6bff6b, 0xff334e, 0x4a6b70, 0x00b8ff, 0x4d8dff,
                0xffe066, 0x00c2ff, 0xffffff, 0x7b9195, 0x000000, 0x123a4a}}},
    {"ice", {{0x0e7490, 0x155e75, 0xdc2626, 0x64748b, 0xbae6fd, 0x38bdf8,
              0xa5f3fc, 0x7dd3fc, 0x475569, 0x64748b, 0xeafbff, 0xddf4fa}}},
    {"red", {{0xe56b8a, 0xf2b5c4, 0xff453a, 0x74505c, 0xd7a66a, 0xb678a8,
              0xe6b879, 0xc76d91, 0x8d737b, 0x80646d, 0x12050b, 0x2b0d1b}}},
    {"mono", {{0xf2f2f2, 0xa8a8a8, 0xff3b30, 0x666666, 0xd9d9d9, 0xc7c7c7,
               0xd0d0d0, 0xb8b8b8, 0x555555, 0x808080, 0x000000, 0x0a0a0a}}},
    {"ember", {{0x76b947, 0xb7d56b, 0xd96c54, 0x596553, 0xd4a84f, 0x8a7a58,
                0xe0b45b, 0x8fbf65, 0xa8a89a, 0x707566, 0x070b04, 0x26311d}}},
    {"banana", {{0xf4ee2a, 0x52d273, 0xff5c5c, 0x5f6d72, 0x13a8d8, 0x5f8dff,
                 0x19c6d3, 0x13a8d8, 0xb8c4c8, 0x78878c, 0x050600, 0x0b2328}}},
    {"sunset", {{0xff7a3d, 0xffd23f, 0xff4d6d, 0x6b5b73, 0xff6b35, 0xc084fc,
                 0xfde047, 0xfb7185, 0xe9d5ff, 0x8b6f91, 0x15050b, 0x3b193f}}},
    {"cyberpunk", {{0xff2bd6, 0x55f7ff, 0xff1744, 0x6d3b8c, 0xffe600, 0x8b5cf6,
                    0xffd60a, 0xe879f9, 0x5b3a70, 0x8b6a9e, 0x100016, 0x17051f}}},
    {"ios_glass", {{0x0a84ff, 0x64d2ff, 0xff453a, 0x8e8e93, 0x64d2ff, 0xbf5af2,
                    0xff9f0a, 0x5e5ce6, 0x636366, 0x48484a, 0x000000, 0x101722}}},
    {"fluent_dark", {{0xff1616, 0xd90909, 0xff3b30, 0x7a1b1b, 0xff4d00, 0xb90f2f,
                      0xff6a00, 0xe31919, 0x705050, 0x873737, 0x020000, 0x0c0202}}},
    {"retro_terminal", {{0xffb000, 0x39ff88, 0xff4d3d, 0x8a7448, 0xffd166, 0xf2c94c,
                         0xffca3a, 0x65ff9a, 0x665c43, 0x756749, 0x000000, 0x061009}}},
}};

// Holds the same names as palettes; a name missing here would keep its palette but be drawn in
// fallback_style. The rows also agree in places: style colour 0 is palette colour 10, and style
// colour 10 is palette colour 0. custom_style builds the same relation, so change both tables
// together.
constexpr std::array<NamedStyle, 11> styles{{
    {"green", {{{0x000000, 0x001419, 0x041012, 0x081c20, 0x0c292d, 0x176c70,
                 0x29494c, 0xf4ffff, 0xc8e8e8, 0x78999a, 0x00e5d4, 0x6bff6b}}, 0x001412, 12, false, false}},
    {"ice", {{{0xeafbff, 0xc9eef7, 0xf7fdff, 0xddf4fa, 0xc9eaf2, 0x79bdcc,
               0x9dcbd5, 0x092733, 0x234b59, 0x557a86, 0x0e7490, 0x155e75}}, 0xf5fdff, 12, false, false}},
    {"red", {{{0x12050b, 0x340e1f, 0x200a14, 0x31101f, 0x43152b, 0x8a3f58,
               0x653a49, 0xfff5f8, 0xf1cfd9, 0xb68493, 0xe56b8a, 0xf2b5c4}}, 0x21050c, 12, false, false}},
    {"mono", {{{0x000000, 0x181818, 0x0b0b0b, 0x151515, 0x202020, 0x484848,
                0x3a3a3a, 0xffffff, 0xd7d7d7, 0x8a8a8a, 0xf2f2f2, 0xa8a8a8}}, 0x050505, 12, false, false}},
    {"ember", {{{0x070b04, 0x15230d, 0x10170a, 0x1a2511, 0x253218, 0x4d7039,
                 0x425338, 0xf4f7e9, 0xd2dcc0, 0x899677, 0x76b947, 0xb7d56b}}, 0x091204, 18, false, false}},
    {"banana", {{{0x050600, 0x0a2025, 0x0b1010, 0x101b1d, 0x17272a, 0x2e7181,
                  0x43575b, 0xffffe8, 0xd5e8e8, 0x80989d, 0xf4ee2a, 0x13a8d8}}, 0x171700, 12, false, false}},
    {"sunset", {{{0x15050b, 0x3a0e1b, 0x230a12, 0x35101b, 0x481724, 0x8a3a2d,
                  0x704239, 0xfff8f1, 0xf2d1c3, 0xb28a83, 0xff7a3d, 0xffd23f}}, 0x1a0902, 12, false, false}},
    {"cyberpunk", {{{0x100016, 0x35083f, 0x21052a, 0x350840, 0x490c57, 0x7c2c82,
                     0x63345f, 0xfff4fe, 0xeacdf1, 0xa17da9, 0xff2bd6, 0x55f7ff}}, 0x160012, 12, false, false}},
    {"ios_glass", {{{0x000000, 0x07111e, 0x090b0f, 0x141820, 0x1c2230, 0x3b4b63,
                     0x263246, 0xffffff, 0xd8e2f0, 0x8794a8, 0x0a84ff, 0x64d2ff}}, 0xffffff, 18, false, true}},
    {"fluent_dark", {{{0x020000, 0x180000, 0x070202, 0x100304, 0x1a0506, 0x8e0b0b,
                       0x3b0909, 0xfff5f5, 0xffb3b3, 0xa65a5a, 0xff1616, 0xd90909}}, 0x090000, 2, false, false}},
    {"retro_terminal", {{{0x000000, 0x071008, 0x020602, 0x071009, 0x0c190e, 0x8a6518,
                          0x4b3a17, 0xffd98a, 0xc9a85e, 0x806d45, 0xffb000, 0x39ff88}}, 0x090600, 0, true, false}},
}};

// Not the style of "green": a name that is no theme is drawn in a look of
// its own.
constexpr ThemeStyle fallback_style{{{0x000000, 0x02120a, 0x07110d, 0x0b1a14, 0x10231a, 0x23483a,
                                      0x335a4b, 0xf5fff9, 0xcde7d9, 0x7f9d8e, 0x00ff66, 0x19f7e6}},
                                    0x02120a,
                                    12,
                                    false,
                                    false};

constexpr std::uint32_t white = 0xffffff;
constexpr std::uint32_t black = 0x000000;
constexpr std::uint32_t light_text = 0xf8fafc;
constexpr std::uint32_t dark_text = 0x050807;

// Shift 16 gives red, 8 green and 0 blue; bits above the lowest 24 are ignored.
std::uint32_t channel(std::uint32_t color, int shift) { return (color >> shift) & 0xFFu; }

// b blended into a by percent, channel by channel, remainders dropped.
std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t percent) {
  // percent must not exceed 100, or the unsigned 100 - percent wraps round. Blending 6 percent of
  // white into black gives 6 * 255 / 100 = 15 in each channel, so 0x0f0f0f.
  std::uint32_t out = 0;
  for (const int shift : {16, 8, 0}) {
    out |= ((percent * channel(b, shift) + (100 - percent) * channel(a, shift)) / 100) << shift;
  }
  return out;
}

// Below the luminance of a mid grey (channels 145 still count as dark),
// light text reads better than dark text.
bool dark(std::uint32_t color) {
  // The weights add up to 1000, so a grey scores 1000 times its channel: 145 gives 145,000 and is
  // dark, 146 gives 146,000 and is not. Pure red scores 76,245 and is dark, pure green 149,685 and
  // is not.
  return 299 * channel(color, 16) + 587 * channel(color, 8) + 114 * channel(color, 0) < 145001;
}

ThemeStyle custom_style(const ThemeColors& custom) {
  const std::uint32_t base = custom.colors[10] & 0xFFFFFFu;
  const std::uint32_t accent = custom.colors[0];
  const bool dark_base = dark(base);
  // Surfaces are set off from the base by moving away from it: a dark base is lightened towards
  // white, a light one darkened towards black.
  const std::uint32_t edge = dark_base ? white : black;
  const std::uint32_t text = dark_base ? light_text : dark_text;

  ThemeStyle s;
  // Listed in the slot order of the styles table. With a black base, slots 2 and 3 become 0x0f0f0f
  // and 0x1c1c1c; with a white base the shares are 7 and 13 percent of black, which gives 0xededed
  // and 0xdddddd. Slots 6, 8 and 9 blend 28, 82 and 58 percent of the text colour into the base,
  // so they follow its light or dark choice.
  s.colors = {base,
              mix(base, accent, dark_base ? 16 : 10),
              mix(base, edge, dark_base ? 6 : 7),
              mix(base, edge, dark_base ? 11 : 13),
              mix(base, accent, 18),
              mix(base, accent, 42),
              mix(base, text, 28),
              text,
              mix(base, text, 82),
              mix(base, text, 58),
              custom.colors[0],
              custom.colors[1]};
  // Chosen by the accent's own luminance, not the base's, because this colour is drawn on the
  // accent. A yellow accent of 0xffff00 scores 225,930 and gets dark_text even when the base is
  // dark.
  s.on_accent = dark(accent) ? white : dark_text;
  s.level = 12;
  return s;
}

}  // namespace

bool supported_theme(std::string_view name) {
  if (name == custom_theme) return true;
  // Only the palettes are searched, so a name added to styles alone stays unsupported. The
  // comparison is exact: "Green" is not a theme.
  for (const NamedPalette& p : palettes) {
    if (p.name == name) return true;
  }
  return false;
}

ThemeColors resolved_theme(std::string_view name, const ThemeColors& custom) {
  if (name == custom_theme) return custom;
  for (const NamedPalette& p : palettes) {
    if (p.name == name) return p.colors;
  }
  return palettes[0].colors;  // green
}

// For an unknown name this does not match resolved_theme: the palette is that of "green", with
// 0x00e5d4 as colour 0, while fallback_style has 0x00ff66 as its colour 10. Callers that need the
// two to agree must check supported_theme first.
ThemeStyle resolved_theme_style(std::string_view name, const ThemeColors& custom) {
  if (name == custom_theme) return custom_style(custom);
  for (const NamedStyle& s : styles) {
    if (s.name == name) return s.style;
  }
  return fallback_style;
}

std::uint32_t phase_color(const ThemeColors& palette, JobPhase phase, bool online) {
  // Being offline outranks the phase. In "green" a printing job shows 0x00e5d4 while online and
  // 0xffffff once the printer is offline.
  if (!online) return palette.colors[8];
  switch (phase) {
    case JobPhase::idle:
      return palette.colors[3];
    case JobPhase::preparing:
      return palette.colors[4];
    case JobPhase::printing:
      return palette.colors[0];
    case JobPhase::paused:
      return palette.colors[5];
    case JobPhase::completed:
      return palette.colors[1];
    case JobPhase::failed:
    case JobPhase::cancelled:
      return palette.colors[2];
    // Takes the phases not named above, so a value added to JobPhase gets colour 9 until it has a
    // case of its own.
    default:
      return palette.colors[9];
  }
}

}  // namespace tessaline::core
