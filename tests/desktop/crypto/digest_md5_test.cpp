/*
 * Checks MD5 against known digests, and that nonces are 32 lower-case hex digits and differ
 * between calls.
 */
#include "desktop/crypto/digest_md5.h"

#include <gtest/gtest.h>

#include "desktop/crypto/random_cnonce.h"

TEST(DigestMd5, KnownDigests) {
  EXPECT_EQ(desktop::digest_md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(desktop::digest_md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  // The length of 3 keeps the zero byte and "b" in the input.
  EXPECT_EQ(desktop::digest_md5(std::string_view("a\0b", 3)), "70350f6027bce3713f6b76473084309b");
}

TEST(RandomCnonce, FreshLowerHex) {
  const std::string a = desktop::random_cnonce();
  const std::string b = desktop::random_cnonce();
  ASSERT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}
