/*
 * Copies, moves and destroys credentials so that old secret texts are wiped and not merely
 * released. Both constructors start from empty members and hand over to the matching assignment,
 * which walks the secrets table. The destructor names the texts itself, so a new secret needs a
 * table entry and a line there.
 */
#include "platform/http/http_printer_records.h"

#include <utility>

#include "core/text/secure_wipe.h"

namespace tessaline::platform {
namespace {

// The secret texts in member order; keep in step with the record.
using Secret = std::string PrusaLinkCredentials::*;
constexpr Secret secrets[] = {&PrusaLinkCredentials::username, &PrusaLinkCredentials::password,
                              &PrusaLinkCredentials::api_key};

}  // namespace

PrusaLinkCredentials::PrusaLinkCredentials(const PrusaLinkCredentials& other) { *this = other; }

PrusaLinkCredentials& PrusaLinkCredentials::operator=(const PrusaLinkCredentials& other) {
  // Without this check the loop would wipe the source before copying from it.
  if (this == &other) return *this;
  kind = other.kind;
  for (Secret secret : secrets) {
    // Wiped before the assignment, which may release the old buffer or overwrite only part of it.
    core::wipe_string(this->*secret);
    this->*secret = other.*secret;
  }
  return *this;
}

PrusaLinkCredentials::PrusaLinkCredentials(PrusaLinkCredentials&& other) noexcept {
  *this = std::move(other);
}

PrusaLinkCredentials& PrusaLinkCredentials::operator=(PrusaLinkCredentials&& other) noexcept {
  if (this == &other) return *this;
  kind = other.kind;
  for (Secret secret : secrets) core::move_secret(this->*secret, other.*secret);
  return *this;
}

PrusaLinkCredentials::~PrusaLinkCredentials() {
  core::wipe_string(api_key);
  core::wipe_string(password);
  core::wipe_string(username);
}

}  // namespace tessaline::platform
