/*
 * Gives the credentials record copy, move and destruction that wipe the secret texts they replace
 * or drop. The assignments do the work by looping over the secrets table, and the constructors
 * call them on freshly emptied members. The destructor does not use the table and lists each text
 * by name.
 */
#include "platform/http_printer_records.h"

#include <utility>

#include "platform/secret_text.h"

namespace tessaline::platform {
namespace {

// The secret texts in member order; keep in step with the record.
using Secret = std::string PrusaLinkCredentials::*;
// A text missing from this table would be neither copied nor moved by the assignments.
constexpr Secret secrets[] = {&PrusaLinkCredentials::username, &PrusaLinkCredentials::password,
                              &PrusaLinkCredentials::api_key};

}  // namespace

PrusaLinkCredentials::PrusaLinkCredentials(const PrusaLinkCredentials& other) { *this = other; }

PrusaLinkCredentials& PrusaLinkCredentials::operator=(const PrusaLinkCredentials& other) {
  // Self-assignment must stop here, since the loop wipes each target before it reads the source.
  if (this == &other) return *this;
  kind = other.kind;
  for (Secret secret : secrets) {
    wipe_text(this->*secret);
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
  // A plain string move can leave the bytes of a short text behind in the source's inline buffer,
  // hence the helper.
  for (Secret secret : secrets) move_secret(this->*secret, other.*secret);
  return *this;
}

PrusaLinkCredentials::~PrusaLinkCredentials() {
  wipe_text(api_key);
  wipe_text(password);
  wipe_text(username);
}

}  // namespace tessaline::platform
