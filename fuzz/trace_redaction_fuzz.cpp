// The trace sink's redaction: one session, opened as the diagnostic service
// opens it (the family's trace rules, a remembered secret and serial), then
// records three events whose metadata, payload and correlation id come from
// the input. Whatever the printer sent, no string or member name of a record
// handed out may hold the secret. The first byte picks the secret, the
// printer family and the order of event times.
#include <cjson/cJSON.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_tree.h"
#include "core/model/printer_protocol.h"
#include "core/trace/trace_sink.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/trace_checks.h"
#include "platform/printers/families.h"
#include "platform/trace/diagnostic_trace_names.h"

namespace {

using tessaline::core::TraceEvent;
using tessaline::core::TraceSink;

using tessaline::core::PrinterProtocol;
constexpr std::uint64_t token = 77;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Selected input = fuzz::select_first(fuzz::input_text(data, size));
  const std::string_view secret = fuzz::trace_secrets[input.choice % fuzz::trace_secrets.size()];
  const PrinterProtocol protocol = fuzz::trace_protocols[(input.choice >> 2) & 7];
  const auto& family = tessaline::platform::printer_family(protocol);
  const std::string_view protocol_name = tessaline::platform::trace_protocol_name(protocol);
  const bool backwards = (input.choice & 0x80) != 0;
  const bool mqtt = protocol == PrinterProtocol::bambu_lan || protocol == PrinterProtocol::anycubic_kobra_signed ||
                    protocol == PrinterProtocol::elegoo_cc2;
  const std::string_view transport = mqtt ? "mqtt" : protocol == PrinterProtocol::elegoo_sdcp ? "websocket" : "http";
  const std::vector<std::string_view> parts = fuzz::input_parts(input.rest, 7);

  TraceSink sink;
  FUZZ_CHECK(sink.begin(token, "p1", "s77", protocol_name, false, family.trace));
  FUZZ_CHECK(sink.remember_secret(secret));
  FUZZ_CHECK(sink.remember_identity("01P00A123456789", family.trace.aliases.serial));

  const std::string correlation(parts[0]);
  for (std::size_t i = 0; i < 3; ++i) {
    TraceEvent event;
    event.token = token;
    event.time_us = backwards ? 9000 - 1000 * i : 1000 * (i + 1);
    event.transport = transport;
    event.direction = i % 2 == 0 ? "send" : "receive";
    event.correlation_id = correlation.empty() ? std::string_view("request-1") : correlation;
    event.protocol = protocol_name;
    event.feature = "telemetry";
    event.metadata = parts[1 + 2 * i];
    event.payload = parts[2 + 2 * i];
    event.outcome = "ok";
    event.complete = true;
    sink.emit(event);
  }

  for (const auto& [seq, text] : fuzz::drain(sink, token)) {
    const tessaline::core::JsonTree record(cJSON_ParseWithLength(text.data(), text.size()));
    FUZZ_CHECK(record != nullptr);
    fuzz::check_strings(record.get(), secret);
  }
  sink.stop();
  return 0;
}
