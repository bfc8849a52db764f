#pragma once
// The one owner of cJSON trees. Any tree may hold a credential a printer or
// the user sent, so releasing one zeroes its strings before cJSON frees them.
#include <cjson/cJSON.h>

#include <memory>

namespace tessaline::core {

// What wipe_json_strings zeroes besides every string value.
enum class JsonKeys { kept, wiped };

// Zeroes the bytes of every string value the tree owns, children first, and
// with JsonKeys::wiped every member name it owns too. Strings the tree only
// refers to (cJSON references and constant names) are not its to touch and
// are left alone. Null is allowed.
void wipe_json_strings(cJSON* node, JsonKeys keys);

// Wipes every owned value and name, then frees the tree with cJSON_Delete
// (which also takes any siblings the node still has). Null is allowed.
void release_json(cJSON* node);

struct JsonTreeDeleter {
  void operator()(cJSON* node) const noexcept { release_json(node); }
};

// Unique owner of a cJSON tree, parsed or built; wiped when released.
using JsonTree = std::unique_ptr<cJSON, JsonTreeDeleter>;

}  // namespace tessaline::core
