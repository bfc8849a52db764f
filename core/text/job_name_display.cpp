/*
 * Rewrites a job name in one pass from left to right. job_name_for_display copies ASCII directly
 * and hands other bytes to decode_utf8, whose length says how far to step; the decoded character
 * is then dropped, folded into a "-" or copied unchanged. bounded_job_name works on its own and
 * cuts by bytes, without checking that the text is well formed.
 */
#include "core/text/job_name_display.h"

#include <cstddef>
#include <cstdint>

namespace tessaline::core {
namespace {

struct Decoded {
  std::uint32_t code_point = 0;
  std::size_t length = 0;  // 0: invalid at this position
};

Decoded decode_utf8(std::string_view text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  // Lead byte pattern, payload bits and the smallest code point that may use
  // that many bytes (anything smaller is an overlong form).
  struct Form {
    std::uint8_t mask, pattern, payload;
    std::size_t length;
    std::uint32_t minimum;
  };
  static constexpr Form forms[] = {{0xE0, 0xC0, 0x1F, 2, 0x80}, {0xF0, 0xE0, 0x0F, 3, 0x800},
                                   {0xF8, 0xF0, 0x07, 4, 0x10000}};
  const Form* form = nullptr;
  for (const Form& f : forms) {
    // The patterns exclude one another, so at most one form matches; a stray continuation byte
    // matches none.
    if ((lead & f.mask) == f.pattern) form = &f;
  }
  if (!form) return {};
  const std::size_t length = form->length;
  const std::uint32_t minimum = form->minimum;
  std::uint32_t cp = lead & form->payload;
  // Keeps the loop below inside the text when a sequence is cut short at its end.
  if (length > text.size() - at) return {};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(text[at + i]);
    if ((next & 0xC0u) != 0x80u) return {};
    cp = (cp << 6) | (next & 0x3Fu);
  }
  // Leads F5 to F7 match the four-byte form and are refused here, as is C0 80, which decodes to 0.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, length};
}

bool invisible_modifier(std::uint32_t cp) {
  return cp == 0x200D || cp == 0x20E3 || (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF);
}

bool emoji(std::uint32_t cp) {
  return (cp >= 0x1F000 && cp <= 0x1FAFF) || (cp >= 0x1FC00 && cp <= 0x1FFFF);
}

}  // namespace

std::string job_name_for_display(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool in_emoji_run = false;
  std::size_t at = 0;
  while (at < name.size()) {
    if (static_cast<std::uint8_t>(name[at]) < 0x80) {
      out.push_back(name[at]);
      ++at;
      in_emoji_run = false;
      continue;
    }
    const Decoded d = decode_utf8(name, at);
    if (d.length == 0) {
      out.push_back('?');
      ++at;
      in_emoji_run = false;
      continue;
    }
    // in_emoji_run stays as it is, so two emoji joined by U+200D still give one "-".
    if (invisible_modifier(d.code_point)) {
      // Joiners and selectors belong to the emoji around them.
    } else if (emoji(d.code_point)) {
      if (!in_emoji_run) out.push_back('-');
      in_emoji_run = true;
    } else {
      out.append(name.substr(at, d.length));
      in_emoji_run = false;
    }
    at += d.length;
  }
  return out;
}

std::string bounded_job_name(std::string_view name, std::size_t max_bytes) {
  if (name.size() <= max_bytes) return std::string(name);
  if (max_bytes <= 2) return std::string(max_bytes, '.');
  // With max_bytes 10 the cut starts at 7; while name[cut], the first byte left out, continues a
  // character, the cut moves back.
  std::size_t cut = max_bytes - 3;
  while (cut > 0 && (static_cast<std::uint8_t>(name[cut]) & 0xC0u) == 0x80u) --cut;
  std::string out(name.substr(0, cut));
  out.append("...");
  return out;
}

}  // namespace tessaline::core
