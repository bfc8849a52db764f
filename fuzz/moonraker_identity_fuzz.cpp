// Who made a Moonraker printer: printer.cfg (first part of the input) and
// the object-list body (second part) read together. The first byte says
// whether printer.cfg was read at all.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/printers/moonraker/moonraker_identity.h"

namespace {

namespace identity = tessaline::platform::moonraker_identity;

// The session reads at most this much of printer.cfg.
constexpr std::size_t config_cap = 65536;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A metadata value is one trimmed line.
void check_line_value(const std::string& value) {
  FUZZ_CHECK(value.find('\n') == std::string::npos);
  if (!value.empty()) FUZZ_CHECK(!blank(value.front()) && !blank(value.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Selected input = fuzz::select_first(fuzz::input_text(data, size));
  const std::vector<std::string_view> parts = fuzz::input_parts(input.rest, 2);
  if (parts[0].size() > config_cap || parts[1].size() > config_cap) return 0;
  const std::string config(parts[0]);
  const std::string objects(parts[1]);
  const bool config_valid = (input.choice & 1) != 0;

  const identity::Identity found = identity::identify(config_valid, config, objects);
  if (!found.brand.empty() || !found.model.empty()) FUZZ_CHECK(!found.evidence.empty());
  if (!config_valid) {
    // Without printer.cfg only the fixed factory signatures name a printer.
    FUZZ_CHECK(found.evidence != "printer.cfg metadata");
  }
  for (const char c : found.brand_key) FUZZ_CHECK(c >= 'a' && c <= 'z');
  // A brand named in printer.cfg gets its key from the brand table.
  if (found.evidence == "printer.cfg metadata") FUZZ_CHECK(found.brand_key == identity::brand_for(found.brand));

  for (const char* key : {"manufacturer", "Brand", "model"}) check_line_value(identity::config_metadata(config, key));
  return 0;
}
