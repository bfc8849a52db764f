// The trace's JSON front end, parse_bounded_json, under the sink's own
// bounds and under tighter ones so that every limit is reached. The first
// byte picks the bounds; the rest is the metadata or payload text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/trace_json.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/json_checks.h"

namespace {

using tessaline::core::JsonBounds;
using tessaline::core::JsonLexemes;

constexpr std::array<JsonBounds, 6> bounds_table{{
    tessaline::core::trace_json_bounds,
    {4096, 4, 16, JsonLexemes::lenient},
    {4096, 24, 0, JsonLexemes::strict},
    {64, 2, 4, JsonLexemes::strict},
    {4096, 1, 1, JsonLexemes::lenient},
    {16384, 12, 256, JsonLexemes::strict},
}};

std::string print(const cJSON* node) { return tessaline::core::print_compact_json(node); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Selected input = fuzz::select_first(fuzz::input_text(data, size));
  const JsonBounds bounds = bounds_table[input.choice % bounds_table.size()];
  const std::string_view text = input.rest;

  const bool scanned = tessaline::core::json_prescan(text, bounds.max_depth, bounds.max_tokens, bounds.lexemes);
  auto tree = tessaline::core::parse_bounded_json(text, bounds);
  if (!tree) return 0;
  // The parse runs the pre-scan first: nothing it refuses may parse.
  FUZZ_CHECK(scanned);
  FUZZ_CHECK(!text.empty() && text.size() <= bounds.max_bytes);
  FUZZ_CHECK(text.find('\0') == std::string_view::npos);
  const fuzz::TreeShape shape = fuzz::shape_of(tree.get());
  FUZZ_CHECK(shape.depth <= bounds.max_depth);
  FUZZ_CHECK(shape.unique_names);
  FUZZ_CHECK(tessaline::core::json_unique_keys(tree.get()));

  // Printed records are read back by the export side under the same bounds
  // (the length aside: compact printing may expand escapes and numbers).
  fuzz::check_round_trip(tree.get(), print, [&](const std::string& printed) {
    JsonBounds again = bounds;
    if (printed.size() > again.max_bytes) again.max_bytes = printed.size();
    return tessaline::core::parse_bounded_json(printed, again);
  });
  fuzz::check_wipe(tree.get(), [](cJSON* node) {
    tessaline::core::wipe_json_strings(node, tessaline::core::JsonKeys::wiped);
  });
  return 0;
}
