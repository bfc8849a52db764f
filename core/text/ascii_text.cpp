/*
 * Classifies, folds, compares and trims text byte by byte with plain range checks, so the locale
 * plays no part. The text functions build on the single-byte ones, and ascii_lower is the one
 * folding rule behind lowering and caseless comparison.
 */
#include "core/text/ascii_text.h"

#include <algorithm>

namespace tessaline::core {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool ascii_letter_or_digit(char c) { return ascii_letter(c) || ascii_digit(c); }

bool ascii_letters_and_digits(std::string_view text) {
  // The explicit empty test is needed because std::all_of is true for an empty range.
  return !text.empty() && std::all_of(text.begin(), text.end(), ascii_letter_or_digit);
}

bool ascii_digits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), ascii_digit); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ascii_lower(c); });
  return out;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  // Sizes are compared first, since this std::equal reads as many bytes of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool ascii_ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  // The size test keeps the subtraction from wrapping below zero; an empty suffix matches every
  // text.
  return text.size() >= suffix.size() && ascii_equal_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

std::string ascii_letters_and_digits_lowered(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (ascii_letter_or_digit(c)) out.push_back(ascii_lower(c));
  }
  return out;
}

std::string_view trim_ascii(std::string_view text, std::string_view blanks) {
  const std::size_t first = text.find_first_not_of(blanks);
  // Nothing but blanks, or no text: an empty view at the end of the input. Otherwise the result
  // still points into the caller's bytes.
  if (first == std::string_view::npos) return text.substr(text.size());
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace tessaline::core
