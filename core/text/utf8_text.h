#pragma once
// UTF-8 checks for text that came from a printer or the network. One rule
// for every reader: RFC 3629 forms only, so no overlong encoding, surrogate
// or code point above U+10FFFF can slip past a comparison made on bytes.
#include <cstddef>
#include <string_view>

namespace tessaline::core {

// Well-formed UTF-8: lead bytes C2-DF, E0-EF and F0-F4 with one, two and
// three continuation bytes 80-BF, no overlong form, no surrogate, nothing
// above U+10FFFF, no sequence cut short. Control bytes are allowed here.
bool valid_utf8(std::string_view text);

// The longest prefix of at most max_bytes that does not end inside a UTF-8
// sequence: a cut character would leave bytes no JSON reader accepts.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Well-formed UTF-8 without a byte below 0x20 or equal to 0x7F. The code
// points U+0080-U+009F pass. The empty text is valid.
bool printable_utf8(std::string_view text);

// A Bambu printer's own name as it advertises it: 1 to 48 bytes of
// printable UTF-8.
bool valid_bambu_printer_name(std::string_view text);

}  // namespace tessaline::core
