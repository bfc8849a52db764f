#pragma once
// The page's "scan" message before any process is started.
#include "app/message/message.h"

namespace app {

inline constexpr std::size_t max_formlabs_id_bytes = 512;
inline constexpr std::size_t max_formlabs_secret_bytes = 1024;

// "target" a string, empty or a canonical IPv4 address; "media" a boolean;
// "formlabsId" a string of at most 512 bytes and "formlabsSecret" one of at
// most 1024 bytes in UTF-8.
bool scan_fields_valid(const Message& scan);

}  // namespace app
