// A Moonraker object-list reply, read as the session reads it (plain cJSON
// under the transport's body cap), sorted into the inventory, and the status
// query built from that inventory.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json_tree.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/percent_decoding.h"
#include "platform/printers/moonraker/moonraker_objects.h"

namespace {

using tessaline::platform::moonraker_tool_index;

constexpr std::size_t body_cap = 65536;

// Nothing in the query can end the request line or start a new part of it.
bool url_safe(std::string_view query) {
  // The separators a query is built with pass here, and so does any percent sign, whatever follows
  // it. A space, a control character, a hash or a byte above 0x7E fails.
  for (const char c : query) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!plain && std::string_view("-._~%&=,?/").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Stricter than url_safe, because a name must not bring in separators of its own: in "a/b&c" both
// the slash and the ampersand have to be escaped. Decoding must then give back the very same
// bytes.
void check_encoding(std::string_view name) {
  const std::string encoded = tessaline::platform::moonraker_url_encode(name, false);
  FUZZ_CHECK(url_safe(encoded) && encoded.find_first_of("/&=,?") == std::string::npos);
  FUZZ_CHECK(fuzz::percent_decoded(encoded) == name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::input_text(data, size);
  if (body.empty() || body.size() > body_cap) return 0;
  const tessaline::core::JsonTree root(cJSON_ParseWithLength(body.data(), body.size()));
  // cJSON's lookups and type checks accept null, so a failed parse or a missing member ends at the
  // array check. The array found belongs to root, which has to outlive its use.
  const cJSON* objects = cJSON_GetObjectItemCaseSensitive(
      cJSON_GetObjectItemCaseSensitive(root.get(), "result"), "objects");
  if (!cJSON_IsArray(objects)) return 0;

  const auto inventory = tessaline::platform::moonraker_inventory(objects);
  int previous = -1;
  for (const std::string& tool : inventory.tool_objects) {
    const int index = moonraker_tool_index(tool);
    FUZZ_CHECK(index >= 0 && index <= 11);
    // Equal indices may follow each other: 0, 0, 1 passes, 1, 0 fails.
    FUZZ_CHECK(index >= previous);  // by tool index
    previous = index;
    check_encoding(tool);
  }
  for (const std::string& object : inventory.other_objects) {
    FUZZ_CHECK(!tessaline::platform::moonraker_telemetry_fields(object).empty());
    check_encoding(object);
  }
  FUZZ_CHECK(inventory.light.kind <= 2);
  FUZZ_CHECK((inventory.light.kind == 0) == inventory.light.object.empty());
  // An empty config passes too, since every string ends with the empty one.
  FUZZ_CHECK(inventory.light.object.ends_with(inventory.light.config));
  check_encoding(inventory.light.object);
  check_encoding(inventory.chamber_sensor_object);

  const std::string query = tessaline::platform::moonraker_status_query(
      inventory.tool_objects, inventory.other_objects, inventory.chamber_sensor_object, inventory.light,
      inventory.print_task_config, inventory.machine_state_manager, inventory.bed_mesh);
  FUZZ_CHECK(query.starts_with("/printer/objects/query?"));
  // The prefix's own slashes and question mark are in the permitted set, so the query can be
  // checked whole.
  FUZZ_CHECK(url_safe(query));
  return 0;
}
