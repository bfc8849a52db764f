// The SDCP message gate: whatever it lets through is one object within the
// size, nesting and value bounds, with no member name repeated.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/json_checks.h"
#include "platform/printers/sdcp/sdcp_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace sdcp = tessaline::platform::sdcp;
  const std::string_view text = fuzz::input_text(data, size);
  const tessaline::core::JsonTree root = sdcp::decode(text);
  if (!root) return 0;
  FUZZ_CHECK(!text.empty() && text.size() <= sdcp::max_message_bytes);
  FUZZ_CHECK(cJSON_IsObject(root.get()));
  const fuzz::TreeShape shape = fuzz::shape_of(root.get());
  // Depth 16 below the top value: at most 17 nested containers.
  FUZZ_CHECK(shape.depth <= sdcp::max_message_depth + 1);
  FUZZ_CHECK(shape.nodes <= sdcp::max_message_values);
  FUZZ_CHECK(shape.unique_names);
  return 0;
}
