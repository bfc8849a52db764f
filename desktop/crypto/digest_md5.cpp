/*
 * Passes the text to the core library's MD5 and returns its result unchanged.
 */
#include "desktop/crypto/digest_md5.h"

#include "core/text/md5_hex.h"

namespace desktop {

std::string digest_md5(std::string_view text) { return tessaline::core::md5_hex(text); }

}  // namespace desktop
