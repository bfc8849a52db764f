/*
 * Tests the two checks around fetching a print preview. Before the request, a thumbnail reference
 * sent by the printer is reduced to a path on that same printer or refused; after it, the received
 * bytes must look like a small PNG. The path is checked in its decoded meaning but returned with
 * its escapes as received.
 */
#include "platform/printers/prusalink/prusalink_preview.h"

#include <gtest/gtest.h>

#include <string>

#include "support/prusalink_peer.h"

using prusalink_test::png;
using tessaline::platform::prusalink_preview_png;
using tessaline::platform::prusalink_preview_target;

namespace {

using prusalink_test::printer_origin;

}  // namespace

TEST(PrusaLinkPreviewTarget, AcceptsThumbnailsOnThePrintersStorage) {
  struct Case {
    std::string reference;
    const char* path;
  };
  // A null path means the reference must come back unchanged. The printer's own origin is
  // stripped, and two dots inside a longer name such as a..b are no parent step.
  const Case cases[] = {
      {"/thumb/l/usb/CUBE~1.BGC", "/thumb/l/usb/CUBE~1.BGC"},
      {"/thumb/s/usb/dir/My%20Part.bgcode", "/thumb/s/usb/dir/My%20Part.bgcode"},
      {"/api/thumbnails/usb/a.bgcode.orig.png", "/api/thumbnails/usb/a.bgcode.orig.png"},
      {printer_origin + "/thumb/s/usb/A.BGC", "/thumb/s/usb/A.BGC"},
      {"/thumb/l/usb/%e2%82%ac.bgc", "/thumb/l/usb/%e2%82%ac.bgc"},
      {"/thumb/l/usb/a..b/c.bgc", "/thumb/l/usb/a..b/c.bgc"},
      {"/thumb/l/usb/" + std::string(499, 'a'), nullptr},  // 512 bytes: filled in below
  };
  for (const Case& test : cases) {
    const auto target = prusalink_preview_target(test.reference, printer_origin);
    ASSERT_TRUE(target) << test.reference;
    EXPECT_EQ(*target, test.path ? std::string(test.path) : test.reference);
  }
}

TEST(PrusaLinkPreviewTarget, RefusesWhatCouldLeadElsewhere) {
  // Escapes cannot hide what is refused in plain form: %2F is a slash and %2e%2e a parent step. An
  // escaped percent sign is refused because a second decoding could produce a new escape. An
  // origin followed directly by thumb, without a slash, would run into the host part.
  const std::string refused[] = {
      "",
      "/thumb/l/usb/" + std::string(500, 'a'),  // 513 bytes
      "thumb/l/usb/a.bgc",
      "/usb/a.bgc",
      "/thumb/x/usb/a.bgc",
      "/thumb/l/usb",
      "/api/thumbnail/a.png",
      "http://10.0.0.9/thumb/l/usb/a.bgc",  // another printer's origin
      printer_origin + "thumb/l/usb/a.bgc",
      "/thumb/l/usb/a.bgc?x=1",
      "/thumb/l/usb/a.bgc#top",
      "/thumb/l/usb/a\\b.bgc",
      "/thumb/l/usb/a b.bgc",
      "/thumb/l/usb/a\nb.bgc",
      "/thumb/l/usb/a\x7f.bgc",
      "/thumb/l/usb/a%2Fb.bgc",
      "/thumb/l/usb/a%2fb.bgc",
      "/thumb/l/usb/a%5cb.bgc",
      "/thumb/l/usb/a%25b.bgc",
      "/thumb/l/usb/a%0ab.bgc",
      "/thumb/l/usb/a%7Fb.bgc",
      "/thumb/l/usb/a%2",
      "/thumb/l/usb/a%zz",
      "/thumb/l/usb/../../etc/passwd",
      "/thumb/l/usb/%2e%2e/x",
      "/thumb/l/usb/./a.bgc",
      "/thumb/l/usb//a.bgc",
      "/thumb/l/usb/a/..",
      "/thumb/l/usb/a/%2E%2E",
  };
  for (const std::string& reference : refused) {
    EXPECT_FALSE(prusalink_preview_target(reference, printer_origin)) << reference;
  }
}

TEST(PrusaLinkPreviewPng, SmallPngsOnly) {
  EXPECT_TRUE(prusalink_preview_png(png(64, 64)));
  // 33 bytes is the 8-byte signature plus the 25-byte IHDR chunk, the least that can hold the
  // dimensions. The upper limits are 512 per side and 524288 bytes.
  EXPECT_TRUE(prusalink_preview_png(png(1, 512, 33)));
  EXPECT_TRUE(prusalink_preview_png(png(512, 1, 524288)));
  EXPECT_FALSE(prusalink_preview_png(png(64, 64, 32)));
  EXPECT_FALSE(prusalink_preview_png(png(64, 64, 524289)));
  EXPECT_FALSE(prusalink_preview_png(png(513, 10)));
  EXPECT_FALSE(prusalink_preview_png(png(10, 513)));
  EXPECT_FALSE(prusalink_preview_png(png(0, 10)));
  EXPECT_FALSE(prusalink_preview_png(png(10, 0)));
  // Bytes 12 to 15 hold the first chunk's type. With IDAT there, the dimensions would be read from
  // something that is not a header.
  std::string late_header = png(64, 64);
  late_header[12] = 'I';
  late_header[13] = 'D';
  late_header[14] = 'A';
  late_header[15] = 'T';
  EXPECT_FALSE(prusalink_preview_png(late_header));
  std::string long_header = png(64, 64);
  // Byte 11 is the low byte of the big-endian chunk length, so this claims 14 bytes where IHDR has
  // 13.
  long_header[11] = 0x0E;
  EXPECT_FALSE(prusalink_preview_png(long_header));
  // JPEG start bytes, padded to 64 so that the length is not the reason for refusal.
  EXPECT_FALSE(prusalink_preview_png("\xFF\xD8\xFF\xE0" + std::string(60, 'j')));
}
