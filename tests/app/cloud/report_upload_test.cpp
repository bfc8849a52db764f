/*
 * Pins the exact bytes framing an uploaded archive and the form of a random boundary; the first
 * test passes a fixed boundary so its whole body can be spelled out.
 */
#include "app/cloud/report_upload.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

TEST(ReportUpload, MultipartBytesAroundTheArchive) {
  // The explicit length keeps the NUL and what follows: without it the string would end after 8
  // bytes.
  const std::string zip("PK\x03\x04\r\n--\0\xff", 10);
  const std::string body = app::upload_body("B0UND", "tessaline-desktop-x-part-7.zip", zip);
  EXPECT_EQ(body,
            "--B0UND\r\nContent-Disposition: form-data; name=\"consent\"\r\n\r\n1\r\n"
            "--B0UND\r\nContent-Disposition: form-data; name=\"report\"; filename=\"tessaline-desktop-x-part-7.zip\"\r\n"
            "Content-Type: application/zip\r\n\r\n" +
                zip + "\r\n--B0UND--\r\n");
}

TEST(ReportUpload, BoundaryIsAFreshUpperCaseVersion4Uuid) {
  const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string boundary = app::random_boundary();
    EXPECT_TRUE(std::regex_match(boundary, uuid)) << boundary;
    seen.insert(boundary);
  }
  EXPECT_EQ(seen.size(), 64u);
}
