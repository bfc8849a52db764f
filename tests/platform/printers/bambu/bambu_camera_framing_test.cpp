// The Bambu camera stream's login record, frame headers and trace texts.
#include "platform/printers/bambu/bambu_camera_framing.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

using tessaline::platform::bambu_camera_header;
using tessaline::platform::BambuCameraLogin;

// Lays the four words out least significant byte first by shifting, so the bytes come out the same
// on a host of either byte order. For a size of 262144 (0x00040000) the first four bytes are 00 00
// 04 00.
std::array<char, 16> header(std::uint32_t size, std::uint32_t second, std::uint32_t third, std::uint32_t fourth) {
  std::array<char, 16> bytes{};
  const std::uint32_t words[] = {size, second, third, fourth};
  for (std::size_t w = 0; w < 4; ++w) {
    for (std::size_t i = 0; i < 4; ++i) bytes[w * 4 + i] = static_cast<char>((words[w] >> (8 * i)) & 0xFF);
  }
  return bytes;
}

TEST(BambuCameraFraming, LoginRecordIsEightyBytesOfWordsAndNames) {
  BambuCameraLogin login{};
  ASSERT_TRUE(tessaline::platform::bambu_camera_login("AbCd1234", login));
  const std::string bytes(login.data(), login.size());
  // The explicit length 16 is needed because the literal holds zero bytes; without it the string
  // would end after its first byte. The first word is 0x40 = 64, which equals the two 32-byte name
  // fields that follow the 16 bytes of words.
  EXPECT_EQ(bytes.substr(0, 16), std::string("\x40\0\0\0\0\x30\0\0\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(bytes.substr(16, 32), "bblp" + std::string(28, '\0'));
  EXPECT_EQ(bytes.substr(48, 32), "AbCd1234" + std::string(24, '\0'));
  // One character more than the 32-byte field holds. The same login object is passed again on
  // purpose: it still carries the record accepted above, so the zero check that follows shows that
  // a refusal wipes the old contents too.
  EXPECT_FALSE(tessaline::platform::bambu_camera_login(std::string(33, 'a'), login));
  EXPECT_EQ(std::string(login.data(), login.size()), std::string(80, '\0')) << "nothing of a refused code stays";
}

TEST(BambuCameraFraming, HeadersAreCheckedWordByWord) {
  // The size is accepted from 4 to 262144 inclusive, with 3 and 262145 just outside. The third
  // word may be 0 or 1, while a nonzero second or fourth word is refused.
  const struct {
    std::uint32_t size, second, third, fourth;
    bool valid;
  } cases[] = {
      {4, 0, 0, 0, true},          {262144, 0, 1, 0, true}, {3, 0, 0, 0, false},      {262145, 0, 0, 0, false},
      {1000, 1, 0, 0, false},      {1000, 0, 2, 0, false},  {1000, 0, 0, 7, false},   {0, 0, 0, 0, false},
      {0xFFFFFFFF, 0, 0, 0, false},
  };
  for (const auto& c : cases) {
    const auto parsed = bambu_camera_header(header(c.size, c.second, c.third, c.fourth));
    EXPECT_EQ(parsed.has_value(), c.valid) << c.size << " " << c.second << " " << c.third << " " << c.fourth;
    if (parsed) {
      EXPECT_EQ(parsed->size, c.size);
      EXPECT_EQ(parsed->third, c.third);
    }
  }
}

TEST(BambuCameraFraming, BodiesMustBeJpeg) {
  using tessaline::platform::bambu_camera_jpeg;
  EXPECT_TRUE(bambu_camera_jpeg(std::string("\xFF\xD8\xFF\xD9", 4)));
  // The hexadecimal escapes stop at the x, which is no hexadecimal digit. Only the two marker
  // bytes at each end look like JPEG here, so the body between them is not examined.
  EXPECT_TRUE(bambu_camera_jpeg(std::string("\xFF\xD8xx\xFF\xD9", 6)));
  EXPECT_FALSE(bambu_camera_jpeg(std::string("\xFF\xD9xx\xFF\xD9", 6)));
  EXPECT_FALSE(bambu_camera_jpeg(std::string("\xFF\xD8xx\xFF\xD8", 6)));
  // Starts with the right marker but has only three bytes, so the start and end markers cannot
  // both fit.
  EXPECT_FALSE(bambu_camera_jpeg(std::string("\xFF\xD8\xD9", 3)));
}

TEST(BambuCameraFraming, TraceTextsAreFixed) {
  // Only the size and the third word are passed in; the second and fourth are written as the zeros
  // that header parsing demands.
  EXPECT_EQ(tessaline::platform::bambu_camera_frame_metadata({5000, 1}),
            R"({"codec":"jpeg","framing":"bambu-camera-v1","sample_only":true,"port":6000,"header":[5000,0,1,0]})");
  EXPECT_EQ(tessaline::platform::bambu_camera_observation(3, 1234000, "captured"),
            R"({"camera_observation":true,"transport":"bambu-camera-v1","port":6000,"frames_received":3,)"
            R"("duration_us":1234000,"result":"captured"})");
  EXPECT_EQ(tessaline::platform::bambu_camera_unsupported_observation(),
            R"({"camera_observation":true,"transport":"bambu-camera-v1","result":"unsupported_camera_protocol"})");
}

}  // namespace
