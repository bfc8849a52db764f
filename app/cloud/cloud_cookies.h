#pragma once
// The cookie header of a cloud request. Which cookies go into it is
// CloudAccount::cookies.
#include <string>
#include <vector>

#include "app/cloud/cookie_store.h"

namespace app {

// "name=value" pairs joined by "; "; empty for no cookie.
std::string cookie_header(const std::vector<const Cookie*>& cookies);

}  // namespace app
