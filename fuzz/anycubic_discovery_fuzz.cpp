// What discovery makes of an Anycubic printer's network input: the bytes as
// an SSDP reply (tallied, with the summary's line object), and as an "/info"
// document (the identity and its verdict). Whatever arrives, the summary
// stays within its bounds and the verdict never repeats the token, usn or cn.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/trace_json.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/printers/anycubic/anycubic_discovery.h"

namespace {

using namespace tessaline::platform;

// An absent or non-string member reads as empty, which matches none of the expected words, so the
// checks below fail on it without touching a null pointer.
std::string string_member(const cJSON* root, const char* name) {
  const cJSON* value = cJSON_GetObjectItemCaseSensitive(root, name);
  return cJSON_IsString(value) && value->valuestring != nullptr ? value->valuestring : "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::input_text(data, size);

  AnycubicDiscoverySummary summary;
  AnycubicSsdpEvidence evidence;
  const bool accepted = discovery_anycubic_ssdp_candidate(text, "192.168.1.40", &evidence);
  // Holds for refused replies too, so a reader of the evidence needs no null test.
  FUZZ_CHECK(evidence.model != nullptr);
  FUZZ_CHECK(!accepted || !evidence.location_rejected);
  // The summary has to reach the same decision as the direct call above, for this address and for
  // the next.
  FUZZ_CHECK(summary.observe(text, "192.168.1.40") == accepted);
  FUZZ_CHECK(summary.observe(text, "192.168.1.41") == discovery_anycubic_ssdp_candidate(text, "192.168.1.41", nullptr));
  FUZZ_CHECK(summary.candidates.size() <= 2);
  // Two replies were observed, and each may be counted under at most one of the three headings, so
  // the sum cannot pass 2.
  FUZZ_CHECK(summary.rejected_location + summary.other_replies + summary.candidates.size() <= 2);
  // Text over the limit must be refused outright and leave no candidate; for shorter text the
  // first half already satisfies the check.
  FUZZ_CHECK(text.size() <= anycubic_ssdp_reply_limit || (!accepted && summary.candidates.empty()));
  const tessaline::core::JsonTree line = anycubic_ssdp_json(summary);
  FUZZ_CHECK(line != nullptr);

  const std::optional<PrinterDiscoveryIdentity> identity = discovery_anycubic_identity(text, "192.168.1.40");
  if (identity) {
    FUZZ_CHECK(identity->protocol == tessaline::core::PrinterProtocol::anycubic_kobra_signed);
    FUZZ_CHECK(!identity->model.empty() && identity->model.size() <= 96);
    FUZZ_CHECK(identity->serial.size() <= 64 && identity->model_id.size() <= 16 && identity->firmware_version.size() <= 64);
    FUZZ_CHECK(identity->control_mode.empty() || identity->control_mode == "lan" || identity->control_mode == "cloud");
    // This runs one way only: a supported printer in lan mode with a serial can still be
    // ineligible, for example with the reason "invalid_token".
    FUZZ_CHECK(!identity->eligible || (identity->supported && identity->control_mode == "lan" && !identity->serial.empty()));
    // The verdict holds fixed words only, so nothing the printer sent can reach it.
    const tessaline::core::JsonTree verdict = tessaline::core::parse_bounded_json(identity->evidence);
    // The four members are the ones read below: recognition, bootstrap_reason,
    // same_source_control_endpoint and field_types. An extra one would fail the count, even if
    // harmless.
    FUZZ_CHECK(verdict != nullptr && cJSON_GetArraySize(verdict.get()) == 4);
    FUZZ_CHECK(string_member(verdict.get(), "recognition") == "anycubic_info");
    const std::string reason = string_member(verdict.get(), "bootstrap_reason");
    bool known_reason = false;
    for (const char* word : {"invalid_model_id", "invalid_device_type", "invalid_serial", "invalid_usn", "invalid_token",
                             "unsafe_control_endpoint", "eligible", "lan_mode_disabled", "unknown_control_mode"}) {
      known_reason = known_reason || reason == word;
    }
    // Ties the flag to the word in both directions: "eligible" with the flag off fails, and so
    // does the flag on with "lan_mode_disabled".
    FUZZ_CHECK(known_reason && identity->eligible == (reason == "eligible"));
    FUZZ_CHECK(cJSON_IsBool(cJSON_GetObjectItemCaseSensitive(verdict.get(), "same_source_control_endpoint")));
    const cJSON* types = cJSON_GetObjectItemCaseSensitive(verdict.get(), "field_types");
    // A missing field_types counts as 0 entries and fails here, ahead of the read of its first
    // child.
    FUZZ_CHECK(cJSON_GetArraySize(types) == 10);
    for (const cJSON* item = types->child; item != nullptr; item = item->next) {
      // Exactly two members per entry, with the type drawn from a fixed list, leaves no room for
      // an additional member carrying the field's value.
      FUZZ_CHECK(cJSON_GetArraySize(item) == 2);
      const std::string type = string_member(item, "type");
      bool known_type = false;
      for (const char* word : {"missing", "string", "number", "boolean", "null", "array", "object"}) {
        known_type = known_type || type == word;
      }
      FUZZ_CHECK(known_type);
    }
  }
  return 0;
}
