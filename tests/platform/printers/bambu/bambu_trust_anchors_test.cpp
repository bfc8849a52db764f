// The Bambu trust anchors built into the engine: the maker's five public CA
// certificates, the two device intermediates, and nothing else.
#include "platform/printers/bambu/bambu_trust_anchors.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using tessaline::platform::bambu_anchor_set;
using tessaline::platform::bambu_device_anchors;
using tessaline::platform::bambu_trust_anchors;

// X509_NAME_oneline writes at most the given size, terminator included, so a name longer than 255
// characters would come back cut. The names expected below are far shorter.
std::string one_line(const X509_NAME* name) {
  char text[256] = {};
  X509_NAME_oneline(name, text, sizeof text);
  return text;
}

struct Subject {
  std::string subject;
  std::string issuer;
};

// Lists the certificates in the order they stand in the PEM text, which the tests rely on when
// they index the result. Reading stops at the first failed read, whether that is the end of the
// text or a damaged block, so a bad block shows up as a list that is too short.
std::vector<Subject> subjects_of(const char* pem) {
  std::vector<Subject> out;
  // A length of -1 makes OpenSSL measure the text with strlen, so pem must end in a NUL. The BIO
  // reads the caller's memory without copying it, so pem must outlive it.
  BIO* bio = BIO_new_mem_buf(pem, -1);
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // The names belong to cert, so their text is copied out before X509_free.
    out.push_back({one_line(X509_get_subject_name(cert)), one_line(X509_get_issuer_name(cert))});
    X509_free(cert);
  }
  BIO_free(bio);
  return out;
}

TEST(BambuTrustAnchors, MakersBundleHoldsItsFiveCertificates) {
  ASSERT_EQ(std::strlen(bambu_trust_anchors()), 6540u);
  const std::vector<Subject> subjects = subjects_of(bambu_trust_anchors());
  ASSERT_EQ(subjects.size(), 5u);
  // Order matters. Rows 2 and 3 repeat the subjects of rows 0 and 1 but are issued by the root in
  // row 4, so only subject and issuer together tell them apart.
  const char* const expected[][2] = {
      {"/C=CN/O=BBL Technologies Co. Ltd/CN=BBL CA2 RSA", "/C=CN/O=BBL Technologies Co. Ltd/CN=BBL CA2 RSA"},
      {"/C=CN/O=BBL Technologies Co. Ltd/CN=BBL CA2 ECC", "/C=CN/O=BBL Technologies Co. Ltd/CN=BBL CA2 ECC"},
      {"/C=CN/O=BBL Technologies Co. Ltd/CN=BBL CA2 RSA", "/C=CN/O=BBL Technologies Co., Ltd/CN=BBL CA"},
      {"/C=CN/O=BBL Technologies Co. Ltd/CN=BBL CA2 ECC", "/C=CN/O=BBL Technologies Co., Ltd/CN=BBL CA"},
      {"/C=CN/O=BBL Technologies Co., Ltd/CN=BBL CA", "/C=CN/O=BBL Technologies Co., Ltd/CN=BBL CA"},
  };
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    EXPECT_EQ(subjects[i].subject, expected[i][0]) << i;
    EXPECT_EQ(subjects[i].issuer, expected[i][1]) << i;
  }
}

TEST(BambuTrustAnchors, DeviceIntermediatesAreIssuedUnderCa2Rsa) {
  const std::vector<Subject> subjects = subjects_of(bambu_device_anchors());
  ASSERT_EQ(subjects.size(), 2u);
  EXPECT_EQ(subjects[0].subject, "/C=CN/O=BBL Technologies Co. Ltd/CN=BBL Device CA N7-V2");
  EXPECT_EQ(subjects[1].subject, "/C=CN/O=BBL Technologies Co. Ltd/CN=BBL Device CA O1C2-V2");
  for (const Subject& s : subjects) EXPECT_EQ(s.issuer, "/C=CN/O=BBL Technologies Co. Ltd/CN=BBL CA2 RSA");
}

// What an executable that links no set of its own trusts (the engine does
// not): the maker's anchors and nothing else.
TEST(BambuTrustAnchors, ReleaseSetIsTheMakersAnchorsAlone) {
  const auto set = bambu_anchor_set();
  ASSERT_EQ(set.size(), 2u);
  // Both sides are const char*, so this compares addresses: the set must point at the very same
  // text, and an equal copy would fail.
  EXPECT_EQ(set[0].pem.data(), bambu_trust_anchors());
  EXPECT_EQ(set[0].certificates, 5u);
  EXPECT_EQ(set[1].pem.data(), bambu_device_anchors());
  EXPECT_EQ(set[1].certificates, 2u);
}

}  // namespace
