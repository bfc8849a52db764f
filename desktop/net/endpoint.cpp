/*
 * Builds a printer's base URL, leaving out port 80, HTTP's default.
 */
#include "desktop/net/endpoint.h"

namespace desktop {

std::string Endpoint::origin() const {
  std::string out = "http://" + address;
  if (port != 80) {
    out += ':';
    out += std::to_string(port);
  }
  return out;
}

}  // namespace desktop
