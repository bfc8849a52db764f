#pragma once
// Letter case and blanks of the ASCII texts that protocols compare: header
// and key names, schemes, host and DNS names, ids written in hexadecimal.
// Only A to Z fold to a to z; every other byte (UTF-8 included) stays as it
// is, whatever the process locale says.
#include <string>
#include <string_view>

namespace tessaline::core {

bool ascii_letter(char c);
bool ascii_digit(char c);
bool ascii_letter_or_digit(char c);
// One or more bytes, every one an ASCII letter or digit; or a digit.
bool ascii_letters_and_digits(std::string_view text);
bool ascii_digits(std::string_view text);

char ascii_lower(char c);
std::string ascii_lowered(std::string_view text);
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);
bool ascii_ends_with_ignoring_case(std::string_view text, std::string_view suffix);

// The ASCII letters (lower-cased) and digits of `text`, in order; every other
// byte dropped: "Set-LED" and "set_led" both give "setled".
std::string ascii_letters_and_digits_lowered(std::string_view text);

// Spaces and tabs: the blanks around HTTP-style header values.
inline constexpr std::string_view ascii_blanks = " \t";
// Every byte isspace takes in the C locale.
inline constexpr std::string_view ascii_white_space = " \t\n\v\f\r";

// `text` without the leading and trailing bytes found in `blanks`.
std::string_view trim_ascii(std::string_view text, std::string_view blanks = ascii_blanks);

}  // namespace tessaline::core
