// MD5 written as the Digest and Anycubic signatures need it.
#include "core/text/md5_hex.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(Md5Hex, KnownDigestsInLowerCase) {
  EXPECT_EQ(tessaline::core::md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(tessaline::core::md5_hex("The quick brown fox jumps over the lazy dog"),
            "9e107d9d372bb6826bd81d3542a419d6");
  EXPECT_EQ(tessaline::core::md5_hex(std::string_view("a\0b", 3)), "70350f6027bce3713f6b76473084309b");
}

}  // namespace
