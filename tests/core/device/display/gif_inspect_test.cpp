/*
 * Checks inspect_gif against byte strings built by hand, against one encoder-written file and
 * against a stream with more images than 16 bits can count. The small builders append to a byte
 * vector in file order: header, then extensions or images, then the trailer byte 0x3B. A failing
 * case leaves out, shortens or spoils one of those parts. The tests look at the returned verdict
 * and also at the metadata, since a refused file can still report what was read before the
 * refusal.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/device/display/gif_inspect.h"

using namespace tessaline::core;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Two 4x3 frames written by Pillow 9.4 (Image.save with save_all): a global
// colour table, the looping application extension, a graphic control
// extension before each frame and a local colour table on the second.
const Bytes two_frame_gif{
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x04, 0x00, 0x03, 0x00, 0x81, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xff, 0x0b, 0x4e, 0x45, 0x54, 0x53, 0x43, 0x41, 0x50, 0x45,
    0x32, 0x2e, 0x30, 0x03, 0x01, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x2c, 0x00,
    0x00, 0x00, 0x00, 0x04, 0x00, 0x03, 0x00, 0x00, 0x08, 0x08, 0x00, 0x01, 0x08, 0x1c, 0x48, 0x50, 0x60, 0x40,
    0x00, 0x21, 0xf9, 0x04, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x03, 0x00,
    0x81, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x08, 0x00, 0x01, 0x08,
    0x1c, 0x48, 0x50, 0x60, 0x40, 0x00, 0x3b};

// GIF stores 16-bit values low byte first, so 65 becomes 0x41 0x00. Bits above the sixteenth are
// lost in the narrowing.
void u16(Bytes& b, unsigned value) {
  b.push_back(static_cast<std::uint8_t>(value & 0xFF));
  b.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Signature, screen size, flags, background colour and aspect ratio.
Bytes header(unsigned width, unsigned height, std::uint8_t flags = 0, const char* signature = "GIF89a") {
  // Copies six characters, so the signature must be at least that long. The seven bytes added
  // below bring the header to 13.
  Bytes b(signature, signature + 6);
  u16(b, width);
  u16(b, height);
  b.insert(b.end(), {flags, 0, 0});
  return b;
}

// An image descriptor, optional local table, LZW code size and one data
// sub-block followed by the terminator.
void image(Bytes& b, unsigned left, unsigned top, unsigned width, unsigned height, std::uint8_t lzw = 2) {
  b.push_back(0x2C);
  u16(b, left);
  u16(b, top);
  u16(b, width);
  u16(b, height);
  // The flags byte 0x00 says that no local table follows. After the code size, 0x02 is the length
  // of the sub-block, 0x4C 0x01 its data and 0x00 the terminator.
  b.insert(b.end(), {0x00, lzw, 0x02, 0x4C, 0x01, 0x00});
}

// Takes the bytes by value, so a vector passed by name stays as it was.
Bytes with(Bytes b, std::initializer_list<std::uint8_t> more) {
  b.insert(b.end(), more);
  return b;
}

Bytes one_image(unsigned width, unsigned height) {
  Bytes b = header(width, height);
  image(b, 0, 0, width, height);
  return with(b, {0x3B});
}

Bytes two_images() {
  Bytes b = header(8, 8);
  image(b, 0, 0, 8, 8);
  image(b, 2, 2, 4, 4);
  return with(b, {0x3B});
}

}  // namespace

// The size is stored before the limits are checked: 65 by 3 with a limit of 64 fails but reports
// 65 and 3. A bare header or a wrong signature leaves zeros. Two images with one allowed report 2
// frames but not animated, while two allowed images without a trailer report both.
TEST(InspectGif, Cases) {
  Bytes thirteen = header(8, 8);
  Bytes exact_width = header(8, 8);
  // Ends exactly at the screen edge: 6 + 2 = 8 across and 7 + 1 = 8 down. The next one reaches 7 +
  // 2 = 9 on a screen 8 wide.
  image(exact_width, 6, 7, 2, 1);
  Bytes one_pixel_over = header(8, 8);
  image(one_pixel_over, 7, 0, 2, 1);
  Bytes zero_lzw = header(8, 8);
  image(zero_lzw, 0, 0, 8, 8, 0);
  Bytes zero_image_width = header(8, 8);
  image(zero_image_width, 0, 0, 0, 8);
  Bytes no_trailer = two_images();
  no_trailer.pop_back();
  // Flags 0x80 announce two colours, which these six bytes fill, but no block or trailer follows.
  // With 0x81, as in a row below, four colours need 12 bytes.
  Bytes global_table_fits = with(header(8, 8, 0x80), {1, 2, 3, 4, 5, 6});  // 2 colours
  Bytes local_table_cut = header(8, 8);
  // The descriptor's 0x81 announces a local table of 12 bytes, of which three are present.
  local_table_cut.insert(local_table_cut.end(), {0x2C, 0, 0, 0, 0, 8, 0, 8, 0, 0x81, 1, 2, 3});

  struct Case {
    const char* what;
    Bytes bytes;
    std::uint16_t max_dimension;
    std::uint16_t max_frames;
    bool ok;
    GifMetadata metadata;
  } cases[] = {
      {"13-byte header", thirteen, 64, 4, false, {0, 0, 0, false}},
      {"GIF88a", with(header(8, 8, 0, "GIF88a"), {0x3B}), 64, 4, false, {0, 0, 0, false}},
      {"gif89a", with(header(8, 8, 0, "gif89a"), {0x3B}), 64, 4, false, {0, 0, 0, false}},
      {"GIF87a", [] {
         Bytes b = header(8, 8, 0, "GIF87a");
         image(b, 0, 0, 8, 8);
         return with(b, {0x3B});
       }(),
       64, 4, true, {8, 8, 1, false}},
      {"width at the limit", one_image(64, 3), 64, 4, true, {64, 3, 1, false}},
      {"width over the limit", one_image(65, 3), 64, 4, false, {65, 3, 0, false}},
      {"height over the limit", one_image(3, 65), 64, 4, false, {3, 65, 0, false}},
      {"zero width", one_image(0, 3), 64, 4, false, {0, 3, 0, false}},
      {"header then trailer", with(header(8, 8), {0x3B}), 64, 4, false, {8, 8, 0, false}},
      {"two images", two_images(), 64, 4, true, {8, 8, 2, true}},
      {"two images, one allowed", two_images(), 64, 1, false, {8, 8, 2, false}},
      {"image reaching the edge", with(exact_width, {0x3B}), 64, 4, true, {8, 8, 1, false}},
      {"image one pixel over", with(one_pixel_over, {0x3B}), 64, 4, false, {8, 8, 0, false}},
      {"zero image width", with(zero_image_width, {0x3B}), 64, 4, false, {8, 8, 0, false}},
      {"LZW code size 0", with(zero_lzw, {0x3B}), 64, 4, false, {8, 8, 0, false}},
      {"extension running past the end", with(header(8, 8), {0x21, 0xF9, 0x04, 0x00, 0x0A}), 64, 4, false,
       {8, 8, 0, false}},
      {"extension label at the end", with(header(8, 8), {0x21, 0xF9}), 64, 4, false, {8, 8, 0, false}},
      {"extension then image", [] {
         Bytes b = with(header(8, 8), {0x21, 0xFE, 0x02, 'h', 'i', 0x00});
         image(b, 0, 0, 8, 8);
         return with(b, {0x3B});
       }(),
       64, 4, true, {8, 8, 1, false}},
      {"no trailer", no_trailer, 64, 4, false, {8, 8, 2, true}},
      {"global table cut short", with(header(8, 8, 0x81), {1, 2, 3, 4, 5, 6}), 64, 4, false, {8, 8, 0, false}},
      {"global table ends the file", global_table_fits, 64, 4, false, {8, 8, 0, false}},
      {"local table cut short", local_table_cut, 64, 4, false, {8, 8, 0, false}},
      {"descriptor cut short", with(header(8, 8), {0x2C, 0, 0, 0, 0, 8, 0, 8, 0}), 64, 4, false, {8, 8, 0, false}},
      {"image data cut short", with(header(8, 8), {0x2C, 0, 0, 0, 0, 8, 0, 8, 0, 0x00, 0x02}), 64, 4, false,
       {8, 8, 0, false}},
      {"unknown block", with(header(8, 8), {0x00, 0x3B}), 64, 4, false, {8, 8, 0, false}},
      {"real two-frame file", two_frame_gif, 64, 4, true, {4, 3, 2, true}},
      {"real file over the size limit", two_frame_gif, 3, 4, false, {4, 3, 0, false}},
  };
  for (const Case& c : cases) {
    GifMetadata m{9, 9, 9, true};  // cleared first, whatever it held
    EXPECT_EQ(inspect_gif(c.bytes, m, c.max_dimension, c.max_frames), c.ok) << c.what;
    EXPECT_EQ(m.width, c.metadata.width) << c.what;
    EXPECT_EQ(m.height, c.metadata.height) << c.what;
    EXPECT_EQ(m.frames, c.metadata.frames) << c.what;
    EXPECT_EQ(m.animated, c.metadata.animated) << c.what;
  }
}

TEST(InspectGif, EveryCutOfARealFileFails) {
  // Under the address sanitizer this also shows no read past the end.
  for (std::size_t size = 0; size < two_frame_gif.size(); ++size) {
    // The copy ends where the cut is; a view into the whole file would hide a read beyond it. The
    // longest prefix lacks just the trailer.
    const Bytes cut(two_frame_gif.begin(), two_frame_gif.begin() + static_cast<std::ptrdiff_t>(size));
    GifMetadata m;
    EXPECT_FALSE(inspect_gif(cut, m, 64, 4)) << size;
  }
}

TEST(InspectGif, FrameCountDoesNotWrap) {
  // 65,537 one-pixel images: a 16-bit count would wrap to 1 and pass.
  Bytes b = header(1, 1);
  // Each image takes 12 bytes: ten of descriptor, the code size and a terminator with no data
  // before it. The extra byte is the trailer.
  b.reserve(b.size() + 65537 * 12 + 1);
  for (int i = 0; i < 65537; ++i) {
    b.insert(b.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00, 0x02, 0x00});
  }
  b.push_back(0x3B);
  GifMetadata m;
  EXPECT_FALSE(inspect_gif(b, m, 1, 65535));
  // The count stops at the limit, since 16 bits cannot hold 65,536.
  EXPECT_EQ(m.frames, 65535);

  // One image fewer than that limit plus one passes.
  b.erase(b.end() - 1 - 2 * 12, b.end() - 1);
  EXPECT_TRUE(inspect_gif(b, m, 1, 65535));
  EXPECT_EQ(m.frames, 65535);
  EXPECT_TRUE(m.animated);
}
