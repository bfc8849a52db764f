// The strict JSON front end for printer replies: parse, parse_syntax and
// parse_unique_members on the same text. The first byte picks the nesting
// and node limits (the pairs the printer clients use, and a few tight ones);
// the rest is the reply.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/trace_json.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/json_checks.h"
#include "fuzz/utf8_reference.h"
#include "platform/json/bounded_json.h"

namespace {

namespace bounded_json = tessaline::platform::bounded_json;

constexpr std::size_t max_length = 16384;

struct Limits {
  std::uint32_t depth;
  std::uint32_t nodes;
};

constexpr std::array<Limits, 8> limits{{
    {12, 768}, {16, 2048}, {20, 32768}, {24, 16384}, {1, 1}, {2, 8}, {4, 64}, {8, 256},
}};

std::string print(const cJSON* node) { return tessaline::core::print_compact_json(node); }

void wipe(cJSON* node) { bounded_json::wipe_json(node); }

// The tree rule of parse: every string value and member name is well-formed
// UTF-8 without a control byte, judged by the RFC's table.
bool printable(const char* text) { return text != nullptr && fuzz::utf8_reference_printable(text); }

bool printable_texts(const cJSON* node) {
  if (cJSON_IsString(node) && !printable(node->valuestring)) return false;
  for (const cJSON* child = node->child; child != nullptr; child = child->next) {
    if (cJSON_IsObject(node) && !printable(child->string)) return false;
    if (!printable_texts(child)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Selected input = fuzz::select_first(fuzz::input_text(data, size));
  const Limits chosen = limits[input.choice % limits.size()];
  const std::string_view text = input.rest;

  if (auto tree = bounded_json::parse(text, max_length)) {
    FUZZ_CHECK(text.size() <= max_length);
    FUZZ_CHECK(cJSON_IsObject(tree.get()));
    const fuzz::TreeShape shape = fuzz::shape_of(tree.get());
    FUZZ_CHECK(shape.depth <= bounded_json::max_depth);
    FUZZ_CHECK(shape.nodes <= bounded_json::max_nodes);
    FUZZ_CHECK(shape.widest <= bounded_json::max_children);
    FUZZ_CHECK(shape.unique_names);
    FUZZ_CHECK(printable_texts(tree.get()));
    std::uint32_t nodes = 0;
    FUZZ_CHECK(bounded_json::inspect_tree(tree.get(), nodes));
    fuzz::check_round_trip(tree.get(), print, [](const std::string& printed) {
      return bounded_json::parse(printed, printed.size());
    });
    fuzz::check_wipe(tree.get(), wipe);
  }

  if (auto tree = bounded_json::parse_syntax(text, max_length, chosen.depth)) {
    FUZZ_CHECK(cJSON_IsObject(tree.get()));
    FUZZ_CHECK(fuzz::shape_of(tree.get()).depth <= chosen.depth);
    fuzz::check_round_trip(tree.get(), print, [&](const std::string& printed) {
      return bounded_json::parse_syntax(printed, printed.size(), chosen.depth);
    });
  }

  if (auto tree = bounded_json::parse_unique_members(text, max_length, chosen.depth, chosen.nodes)) {
    FUZZ_CHECK(fuzz::utf8_reference_valid(text));
    FUZZ_CHECK(cJSON_IsObject(tree.get()));
    const fuzz::TreeShape shape = fuzz::shape_of(tree.get());
    FUZZ_CHECK(shape.depth <= chosen.depth);
    FUZZ_CHECK(shape.nodes <= chosen.nodes);
    FUZZ_CHECK(shape.unique_names);
    fuzz::check_round_trip(tree.get(), print, [&](const std::string& printed) {
      return bounded_json::parse_unique_members(printed, printed.size(), chosen.depth, chosen.nodes);
    });
    fuzz::check_wipe(tree.get(), wipe);
  }
  return 0;
}
