/*
 * Builds X.509 certificates with OpenSSL and returns each with its private key, so that one result
 * can sign the next. A Request starts in named(), is adjusted by chained setters and goes to
 * issue(); pem() turns a finished certificate into text. Chains are made from the top down, since
 * issue() needs the signer's key and subject name. It does not check the signer's CA flag or
 * validity, so a test can also build chains that a verifier should reject.
 */
#pragma once
// Certificates made in memory for tests of certificate rules: an EC P-256
// key per certificate, issued by a given CA or self-signed, with the common
// names, CA flag, DNS names and validity a test asks for.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

namespace test_certificates {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

struct Issued {
  Key key;
  Cert cert;
};

// What to issue: named({"01P00A000000001"}), named({"Root"}).as_ca(), ...
struct Request {
  std::vector<std::string> common_names;
  bool ca = false;
  std::vector<std::string> dns_names;
  long valid_from_s = -60;  // relative to now
  long valid_until_s = 86400;

  // The setters return the same object, so a chain on named(...) refers to a temporary; copy it to
  // keep it past the statement.
  Request& as_ca() {
    ca = true;
    return *this;
  }
  Request& with_dns(std::vector<std::string> names) {
    dns_names = std::move(names);
    return *this;
  }
  // Offsets are in seconds: valid(-7200, -3600) gives a certificate that expired an hour ago.
  Request& valid(long from_s, long until_s) {
    valid_from_s = from_s;
    valid_until_s = until_s;
    return *this;
  }
};

inline Request named(std::vector<std::string> common_names) {
  Request request;
  request.common_names = std::move(common_names);
  return request;
}

// The value uses OpenSSL's configuration syntax; text it cannot parse gives false. X509_add_ext
// stores a copy, so the extension made here is still freed.
inline bool add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (extension == nullptr) return false;
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A certificate for `request`, signed by `issuer` (null: self-signed).
inline Issued issue(const Request& request, const Issued* issuer = nullptr) {
  static long serial = 1;
  Issued out;
  out.key.reset(EVP_EC_gen("P-256"));
  out.cert.reset(X509_new());
  X509* cert = out.cert.get();
  if (!out.key || !cert) return out;
  // The field counts from zero: 2 means version 3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert), request.valid_from_s);
  X509_gmtime_adj(X509_getm_notAfter(cert), request.valid_until_s);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test"), -1, -1, 0);
  for (const std::string& common : request.common_names) {
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common.data()),
                               static_cast<int>(common.size()), -1, 0);
  }
  X509* signer = issuer != nullptr ? issuer->cert.get() : cert;
  EVP_PKEY* signer_key = issuer != nullptr ? issuer->key.get() : out.key.get();
  // This copies the name, so a self-signed certificate needs its subject complete by now.
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  X509_set_pubkey(cert, out.key.get());
  add_extension(cert, signer, NID_basic_constraints, request.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add_extension(cert, signer, NID_key_usage,
                request.ca ? "critical,keyCertSign,cRLSign,digitalSignature" : "critical,digitalSignature");
  if (!request.dns_names.empty()) {
    std::string names;
    // Two names, a.test and b.test, become "DNS:a.test,DNS:b.test".
    for (const std::string& dns : request.dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    add_extension(cert, signer, NID_subject_alt_name, names);
  }
  // Signing comes last because the signature covers every field set above. On failure the
  // certificate is null while the key remains.
  if (X509_sign(cert, signer_key, EVP_sha256()) == 0) out.cert.reset();
  return out;
}

inline std::string pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // The bytes belong to the BIO, so they are copied before it is freed.
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

}  // namespace test_certificates
