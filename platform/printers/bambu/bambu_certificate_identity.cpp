/*
 * Turns a leaf certificate into a printer identity through a row of checks, the cheap ones first:
 * not a CA, one usable common name, a known model, and last the chain verification. The serial
 * read from the leaf is also the name the verification is asked to confirm, so the identity is
 * filled in only after both steps agree. Each call builds its own verification context and shares
 * only the store.
 */
#include "platform/printers/bambu/bambu_certificate_identity.h"

#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "platform/printers/bambu/bambu_models.h"

namespace tessaline::platform {
namespace {

constexpr int serial_bytes = 15;

struct StoreCtxFree {
  void operator()(X509_STORE_CTX* ctx) const { X509_STORE_CTX_free(ctx); }
};

bool is_ca(X509* leaf) {
  int critical = 0;
  // Null comes back for an absent extension as well as for a repeated one, and critical tells them
  // apart. The repeated one is answered as a CA, so the caller refuses the leaf. A decoded
  // extension is owned here and freed below.
  auto* constraints = static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(leaf, NID_basic_constraints, &critical, nullptr));
  if (constraints == nullptr) {
    // -2: the extension came more than once, which no issuer writes.
    return critical == -2;
  }
  const bool ca = constraints->ca != 0;
  BASIC_CONSTRAINTS_free(constraints);
  return ca;
}

// The subject's one common name, exactly 15 bytes; nothing when there is
// none, more than one, or one of another length.
std::optional<std::string> single_common_name(X509* leaf) {
  const X509_NAME* subject = X509_get_subject_name(leaf);
  if (subject == nullptr) return std::nullopt;
  std::optional<std::string> name;
  for (int index = 0; index < X509_NAME_entry_count(subject); ++index) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, index);
    if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) != NID_commonName) continue;
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    // A name that is already set means a second common name, which refuses the certificate even
    // when both are equal.
    if (name || value == nullptr || ASN1_STRING_length(value) != serial_bytes) return std::nullopt;
    // The length is passed explicitly because ASN.1 string data may contain zero bytes.
    name.emplace(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), serial_bytes);
  }
  return name;
}

bool verifies_as(X509* leaf, X509_STORE* anchors, STACK_OF(X509) * untrusted, const std::string& name) {
  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), anchors, leaf, untrusted) != 1) return false;
  // The parameters belong to ctx and must not be freed separately.
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  // The partial chain flag lets a chain end at an anchor that is not self-signed, such as an
  // intermediate certificate.
  if (X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN) != 1 ||
      X509_VERIFY_PARAM_set1_host(param, name.data(), name.size()) != 1) {
    return false;
  }
  // The call can also return a negative value on an internal failure, so only exactly 1 counts as
  // verified.
  return X509_verify_cert(ctx.get()) == 1 && X509_STORE_CTX_get_error(ctx.get()) == X509_V_OK;
}

}  // namespace

std::optional<PrinterDiscoveryIdentity> bambu_certificate_identity(X509* leaf, X509_STORE* anchors,
                                                                    STACK_OF(X509) * untrusted) {
  if (leaf == nullptr || anchors == nullptr || is_ca(leaf)) return std::nullopt;
  std::optional<std::string> serial = single_common_name(leaf);
  if (!serial) return std::nullopt;
  const BambuPrinterModel model = bambu_model_from_serial(*serial);
  if (model == BambuPrinterModel::unknown) return std::nullopt;
  if (!verifies_as(leaf, anchors, untrusted, *serial)) return std::nullopt;
  PrinterDiscoveryIdentity identity;
  identity.protocol = core::PrinterProtocol::bambu_lan;
  identity.model = bambu_model_name(model);
  identity.serial = std::move(*serial);
  identity.supported = true;
  return identity;
}

}  // namespace tessaline::platform
