#include "platform/discovery/discovery_identity.h"

#include <utility>

namespace tessaline::platform {
namespace {

// Every text member; keep in step with the record.
using Text = std::string PrinterDiscoveryIdentity::*;
constexpr Text texts[] = {
    &PrinterDiscoveryIdentity::model,        &PrinterDiscoveryIdentity::serial,
    &PrinterDiscoveryIdentity::model_id,     &PrinterDiscoveryIdentity::firmware_version,
    &PrinterDiscoveryIdentity::control_mode, &PrinterDiscoveryIdentity::evidence,
    &PrinterDiscoveryIdentity::advertised_model, &PrinterDiscoveryIdentity::brand,
};

}  // namespace

PrinterDiscoveryIdentity::PrinterDiscoveryIdentity(PrinterDiscoveryIdentity&& other) noexcept {
  *this = std::move(other);
}

PrinterDiscoveryIdentity& PrinterDiscoveryIdentity::operator=(
    PrinterDiscoveryIdentity&& other) noexcept {
  if (this == &other) return *this;
  protocol = other.protocol;
  supported = other.supported;
  eligible = other.eligible;
  for (Text text : texts) {
    this->*text = std::move(other.*text);
    (other.*text).clear();
  }
  return *this;
}

}  // namespace tessaline::platform
