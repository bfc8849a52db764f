/*
 * Checks the fields of a scan request, presence and type before length and content.
 */
#include "app/controller/scan_fields.h"

#include <cstring>

#include "app/controller/ipv4_address_string.h"

namespace app {

bool scan_fields_valid(const Message& scan) {
  const char* target = scan.text("target");
  const char* id = scan.text("formlabsId");
  const char* secret = scan.text("formlabsSecret");
  // The null checks must precede strlen and target[0] below.
  if (target == nullptr || id == nullptr || secret == nullptr || !cJSON_IsBool(scan.member("media"))) return false;
  if (std::strlen(id) > max_formlabs_id_bytes || std::strlen(secret) > max_formlabs_secret_bytes) return false;
  // An empty target passes without an address check.
  return target[0] == '\0' || IPv4AddressString::isCanonical(target);
}

}  // namespace app
