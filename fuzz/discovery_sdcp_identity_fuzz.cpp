// What a host on the SDCP port sends during discovery, up to four messages:
// the accumulator's verdict holds its rules, and the probe's evidence is a
// JSON object of at most four samples.
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_tree.h"
#include "core/text/ascii_text.h"
#include "desktop/discovery/sdcp_observation.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/discovery/discovery_sdcp_identity.h"
#include "platform/printers/sdcp/sdcp_identity.h"

// Cuts the input into four messages and feeds them in order to one accumulator and one
// observation, so state carries over from message to message. The accumulator goes first because
// its result tells the observation whether the message was rejected. After the last message, the
// evidence gathered by the observation is parsed back with cJSON.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tessaline::platform::DiscoverySdcpIdentity;
  const std::vector<std::string_view> messages = fuzz::input_parts(fuzz::input_text(data, size), 4);
  DiscoverySdcpIdentity accumulator;
  desktop::SdcpObservation observation;
  for (const std::string_view message : messages) {
    // Read before ingest, which may itself set the flag: the message that causes a failure is not
    // held to this rule, but each one after it must be rejected.
    const bool failed_before = accumulator.failed;
    const DiscoverySdcpIdentity::Result result = accumulator.ingest(message);
    observation.sample(message, result == DiscoverySdcpIdentity::Result::rejected);
    if (failed_before) FUZZ_CHECK(result == DiscoverySdcpIdentity::Result::rejected);
    FUZZ_CHECK(!(accumulator.failed && accumulator.complete));
    FUZZ_CHECK(accumulator.sdcp_id.empty() || tessaline::platform::elegoo_sdcp_valid_mainboard_id(accumulator.sdcp_id));
    // An id held midway may be empty, but a complete result needs a valid serial that equals its
    // own lower-cased copy.
    if (result == DiscoverySdcpIdentity::Result::complete) {
      FUZZ_CHECK(tessaline::platform::elegoo_sdcp_valid_mainboard_id(accumulator.identity.serial));
      FUZZ_CHECK(accumulator.identity.serial == tessaline::core::ascii_lowered(accumulator.identity.serial));
      FUZZ_CHECK(accumulator.identity.protocol == tessaline::core::PrinterProtocol::elegoo_sdcp ||
                 accumulator.identity.protocol == tessaline::core::PrinterProtocol::uniformation_sdcp);
      FUZZ_CHECK(!accumulator.identity.model.empty());
    }
  }
  const std::string evidence = observation.finish("incomplete");
  if (evidence.empty()) return 0;
  const tessaline::core::JsonTree parsed(cJSON_ParseWithLength(evidence.data(), evidence.size()));
  FUZZ_CHECK(cJSON_IsObject(parsed.get()));
  // A missing "samples" counts as 0 in cJSON and so fails the lower bound.
  const int samples = cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(parsed.get(), "samples"));
  FUZZ_CHECK(samples >= 1 && samples <= 4);
  return 0;
}
