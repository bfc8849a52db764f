/*
 * Builds small bitmaps in memory and checks how the preview decoder reads, shrinks and refuses
 * them. One builder turns a form into file bytes; its 24 and 32 bit pixels encode their own
 * position, so a test can tell from an output byte which file pixel it came from. Decoding goes
 * through a helper that fills the outputs with junk first, so that a refusal must be seen to clear
 * them. The last test takes plain pixel buffers and checks the darkness rule alone.
 */
#include "platform/printers/sdcp/preview_bmp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using tessaline::platform::decode_bounded_preview_bmp;
using tessaline::platform::preview_looks_dark;

// Low byte first, as BMP headers store numbers: 40 becomes 28 00 00 00 in hex. The caller must
// have sized b to at least at + 4 bytes.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

struct Bmp {
  std::int32_t width = 4;
  std::int32_t height = 2;
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
  std::uint32_t data_offset = 0;  // 0: right behind the headers
};

// A bitmap whose pixel (x, y) in file order has blue x, green y, red 200.
std::vector<std::uint8_t> make(const Bmp& form) {
  const bool fields = form.compression == 3;
  // 54 is the 14 byte file header plus the 40 byte info header; 66 adds three masks of 4 bytes.
  const std::size_t offset = form.data_offset != 0 ? form.data_offset : fields ? 66 : 54;
  const std::size_t abs_height = static_cast<std::size_t>(form.height < 0 ? -form.height : form.height);
  // Rows are padded to whole units of 4 bytes: width 1 at 24 bits gives (24 + 31) / 32 * 4 = 4
  // bytes, width 4 gives 12.
  const std::size_t row = (static_cast<std::size_t>(form.width) * form.bits + 31) / 32 * 4;
  std::vector<std::uint8_t> b(offset + row * abs_height, 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, static_cast<std::uint32_t>(b.size()));
  // Writes 0 when the form gives no offset, though the pixels start at 54 or 66, so the decoder
  // has to work out the place itself.
  put32(b, 10, form.data_offset);
  put32(b, 14, 40);
  put32(b, 18, static_cast<std::uint32_t>(form.width));
  put32(b, 22, static_cast<std::uint32_t>(form.height));
  put16(b, 26, 1);
  put16(b, 28, form.bits);
  put32(b, 30, form.compression);
  if (fields) {
    for (int i = 0; i < 3; ++i) put32(b, 54 + 4 * static_cast<std::size_t>(i), form.masks[i]);
  }
  // At 8 bits the loop is skipped, because the three bytes written per pixel would run past the
  // end of the last row.
  const std::size_t pixels_from = form.bits >= 16 ? 0 : abs_height;  // other depths stay zero
  for (std::size_t y = pixels_from; y < abs_height; ++y) {
    for (std::size_t x = 0; x < static_cast<std::size_t>(form.width); ++x) {
      const std::size_t at = offset + y * row + x * (form.bits / 8);
      if (form.bits == 16) {
        put16(b, at, static_cast<std::uint16_t>(0xFFFF));
      } else {
        b[at] = static_cast<std::uint8_t>(x);
        b[at + 1] = static_cast<std::uint8_t>(y);
        b[at + 2] = 200;
      }
    }
  }
  return b;
}

struct Decoded {
  bool ok;
  std::vector<std::uint8_t> pixels;
  std::uint16_t width;
  std::uint16_t height;
};

Decoded decode(const std::vector<std::uint8_t>& bmp, std::size_t max_bytes = 16384, std::uint32_t edge = 64) {
  Decoded d{false, {1, 2, 3}, 9, 9};
  d.ok = decode_bounded_preview_bmp(bmp, d.pixels, d.width, d.height, max_bytes, edge);
  return d;
}

TEST(PreviewBmp, SamplesDownToTheEdge) {
  struct Size {
    std::int32_t width;
    std::int32_t height;
    std::uint16_t out_width;
    std::uint16_t out_height;
  };
  // The longer side is brought to 64 and the other is scaled and rounded down: 300 * 64 / 512 =
  // 37.5 gives 37. For 1 x 512 that would be 0, so it is raised to 1. Small images are not
  // enlarged.
  const Size sizes[] = {{512, 300, 64, 37}, {1, 512, 1, 64}, {4, 2, 4, 2}, {64, 64, 64, 64}, {300, -512, 37, 64}};
  for (const Size& s : sizes) {
    Bmp form;
    form.width = s.width;
    form.height = s.height;
    const Decoded d = decode(make(form));
    ASSERT_TRUE(d.ok) << s.width << "x" << s.height;
    EXPECT_EQ(d.width, s.out_width);
    EXPECT_EQ(d.height, s.out_height);
    EXPECT_EQ(d.pixels.size(), static_cast<std::size_t>(s.out_width) * s.out_height * 4u);
  }
}

TEST(PreviewBmp, RowOrderAndChannels) {
  Bmp bottom_up;  // file row 0 is the bottom row
  const Decoded up = decode(make(bottom_up));
  ASSERT_TRUE(up.ok);
  // Top-left output pixel: file row 1 (y = 1), column 0.
  EXPECT_EQ(up.pixels[0], 0);
  EXPECT_EQ(up.pixels[1], 1);
  EXPECT_EQ(up.pixels[2], 200);
  EXPECT_EQ(up.pixels[3], 255);
  Bmp top_down;
  top_down.height = -2;
  const Decoded down = decode(make(top_down));
  ASSERT_TRUE(down.ok);
  EXPECT_EQ(down.pixels[1], 0) << "file row 0 on top";
  Bmp wide;
  wide.bits = 32;
  const Decoded four = decode(make(wide));
  ASSERT_TRUE(four.ok);
  // A decoder stepping 3 bytes at a time would read the first pixel's fourth byte here, which is
  // 0.
  EXPECT_EQ(four.pixels[4], 1) << "second pixel's blue";
}

TEST(PreviewBmp, SixteenBitForms) {
  Bmp five_six_five;
  five_six_five.bits = 16;
  five_six_five.compression = 3;
  Decoded d = decode(make(five_six_five));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.pixels[0], 255);
  EXPECT_EQ(d.pixels[1], 255);
  EXPECT_EQ(d.pixels[2], 255);

  Bmp five_five_five = five_six_five;
  five_five_five.masks[0] = 0x7C00;
  five_five_five.masks[1] = 0x03E0;
  EXPECT_TRUE(decode(make(five_five_five)).ok);
  Bmp plain_sixteen;
  plain_sixteen.bits = 16;
  d = decode(make(plain_sixteen));
  ASSERT_TRUE(d.ok) << "uncompressed 16 bits are 5-5-5";
  EXPECT_EQ(d.pixels[2], 255) << "red from bits 10 to 14";

  Bmp wrong_blue = five_six_five;
  wrong_blue.masks[2] = 0x003F;
  EXPECT_FALSE(decode(make(wrong_blue)).ok);
  Bmp mixed = five_six_five;
  // Green now fits 5-5-5 while red still fits 5-6-5: the masks must match as a complete set, not
  // one by one.
  mixed.masks[1] = 0x03E0;
  EXPECT_FALSE(decode(make(mixed)).ok);
  Bmp fields_24 = five_six_five;
  fields_24.bits = 24;
  EXPECT_FALSE(decode(make(fields_24)).ok);
}

TEST(PreviewBmp, RefusesWhatItCannotBound) {
  const auto refused = [](const std::vector<std::uint8_t>& bmp, std::size_t max_bytes = 16384,
                          std::uint32_t edge = 64) {
    const Decoded d = decode(bmp, max_bytes, edge);
    return !d.ok && d.pixels.empty() && d.width == 0 && d.height == 0;
  };
  Bmp wide;
  wide.width = 513;
  EXPECT_TRUE(refused(make(wide)));
  Bmp tall;
  tall.height = -513;
  EXPECT_TRUE(refused(make(tall)));
  Bmp flat;
  flat.height = 0;
  EXPECT_TRUE(refused(make(flat)));
  Bmp eight;
  eight.bits = 8;
  EXPECT_TRUE(refused(make(eight)));
  Bmp early;
  // Offset 50 lies inside the 54 header bytes.
  early.data_offset = 50;
  EXPECT_TRUE(refused(make(early)));

  std::vector<std::uint8_t> bmp = make(Bmp{});
  EXPECT_TRUE(refused(bmp, 16384, 0));
  EXPECT_TRUE(refused(bmp, 16384, 513));
  EXPECT_TRUE(refused(bmp, 31)) << "4 x 2 pixels need 32 bytes";
  EXPECT_FALSE(refused(bmp, 32));
  std::vector<std::uint8_t> cut(bmp.begin(), bmp.end() - 1);
  EXPECT_TRUE(refused(cut)) << "the rows must all be there";
  std::vector<std::uint8_t> header_only(bmp.begin(), bmp.begin() + 53);
  EXPECT_TRUE(refused(header_only));
  bmp[0] = 'X';
  EXPECT_TRUE(refused(bmp));
  EXPECT_TRUE(refused(std::vector<std::uint8_t>(1048577, 0)));
}

TEST(PreviewBmp, DarkMeansAtMostOnePercentLit) {
  std::vector<std::uint8_t> pixels(100 * 4, 0);
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;  // alpha never counts
  EXPECT_TRUE(preview_looks_dark(pixels, 10, 10));
  pixels[0] = 9;  // one lit pixel of 100
  EXPECT_TRUE(preview_looks_dark(pixels, 10, 10));
  // The red channel of the second pixel. One percent of 100 pixels is one, so a second lit pixel
  // tips the result.
  pixels[4 + 2] = 9;  // two
  EXPECT_FALSE(preview_looks_dark(pixels, 10, 10));
  std::vector<std::uint8_t> dim(100 * 4, 8);
  EXPECT_TRUE(preview_looks_dark(dim, 10, 10)) << "8 is still dark";
}

}  // namespace
