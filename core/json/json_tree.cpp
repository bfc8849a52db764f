#include "core/json/json_tree.h"

#include <cstring>

#include "core/text/secure_wipe.h"

namespace tessaline::core {

// Touches exactly what cJSON_Delete frees: a reference's children and value
// belong to another tree, a constant name to the program.
void wipe_json_strings(cJSON* node, JsonKeys keys) {
  if (node == nullptr) return;
  if ((node->type & cJSON_IsReference) == 0) {
    for (cJSON* child = node->child; child != nullptr; child = child->next) {
      wipe_json_strings(child, keys);
    }
    if (cJSON_IsString(node) && node->valuestring != nullptr) {
      wipe_bytes(node->valuestring, std::strlen(node->valuestring));
    }
  }
  if (keys == JsonKeys::wiped && (node->type & cJSON_StringIsConst) == 0 && node->string != nullptr) {
    wipe_bytes(node->string, std::strlen(node->string));
  }
}

void release_json(cJSON* node) {
  // cJSON_Delete frees the node's siblings too, so they are wiped alike.
  for (cJSON* item = node; item != nullptr; item = item->next) {
    wipe_json_strings(item, JsonKeys::wiped);
  }
  cJSON_Delete(node);
}

}  // namespace tessaline::core
