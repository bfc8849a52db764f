// A peer's certificate (DER) read for a Bambu printer's identity, against
// anchors that vouch for nothing the fuzzer makes: the common-name and CA
// rules run on every certificate OpenSSL parses, and no identity comes out.
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "platform/printers/bambu/bambu_certificate_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static X509_STORE* const anchors = X509_STORE_new();
  const unsigned char* at = data;
  X509* certificate = d2i_X509(nullptr, &at, static_cast<long>(size));
  if (certificate == nullptr) return 0;
  const auto identity = tessaline::platform::bambu_certificate_identity(certificate, anchors, nullptr);
  FUZZ_CHECK(!identity);
  X509_free(certificate);
  return 0;
}
