// Trace sink costs: emitting one event (bounded parse, redaction, printing,
// queueing) by payload size and number of remembered secrets, and paging
// queued records out as the export thread does. Reported as medians of
// repeated runs.
#include "core/trace/trace_sink.h"
#include "tests/support/trace_test_support.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

using namespace tessaline::core;

namespace {

constexpr std::uint64_t token = 42;

// A JSON object of about `bytes` bytes: members of ~1000 bytes of mixed text,
// few enough structural tokens to pass the bounded parse at 1 MiB.
std::string payload_of(std::size_t bytes) {
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  // No ":" or "?": a random "://" would make the sink learn hosts as it goes.
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ./_-";
  std::string out = "{";
  const std::size_t member = bytes < 2048 ? bytes / 2 : 1000;
  for (int i = 0; out.size() + member + 32 < bytes || i == 0; ++i) {
    if (i > 0) out += ",";
    out += "\"field" + std::to_string(i) + "\":\"";
    for (std::size_t j = 0; j < member; ++j) out += alphabet[next() % (sizeof(alphabet) - 1)];
    out += "\"";
  }
  return out + "}";
}

void begin_with_secrets(TraceSink& sink, int secrets) {
  sink.begin(token, "p1", "s42", "moonraker", true);
  for (int i = 0; i < secrets; ++i) {
    sink.remember_secret("secret-" + std::to_string(100000 + i * 7919) + "-Xq");
  }
}

void BM_TraceEmit(benchmark::State& state) {
  const std::string payload = payload_of(static_cast<std::size_t>(state.range(0)));
  TraceSink sink;
  begin_with_secrets(sink, static_cast<int>(state.range(1)));
  TraceEvent event = trace_test::event(
      token, 0, R"({"status":200,"path":"/printer/objects/query?webhooks","method":"GET"})", payload);
  std::int64_t queued = 0;
  for (auto _ : state) {
    ++event.time_us;
    const TraceEmitResult result = sink.emit(event);
    queued += result == TraceEmitResult::queued ? 1 : 0;
    if (result == TraceEmitResult::full || sink.queued_bytes() > trace_record_budget / 2) {
      state.PauseTiming();
      trace_test::drain(sink, token);
      state.ResumeTiming();
    }
  }
  // A 1 MiB record exceeds the 262144-byte budget: it is processed whole and
  // then refused as full, so its time is the full processing cost.
  state.counters["queued_share"] =
      benchmark::Counter(static_cast<double>(queued) / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}
BENCHMARK(BM_TraceEmit)
    ->ArgNames({"payload", "secrets"})
    ->ArgsProduct({{1024, 65536, 1048576}, {0, 128}})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Reads and acknowledges a full queue in pages of 65536 bytes, re-assembling
// records as the export thread does; range(0) is the record payload size.
void BM_TracePagedRead(benchmark::State& state) {
  const std::string payload = payload_of(static_cast<std::size_t>(state.range(0)));
  TraceSink sink;
  const TraceEvent event = trace_test::event(token, 1, "{}", payload);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    begin_with_secrets(sink, 0);
    while (sink.emit(event) == TraceEmitResult::queued) {
    }
    state.ResumeTiming();
    for (const std::string& line : trace_test::drain(sink, token)) {
      bytes += static_cast<std::int64_t>(line.size());
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_TracePagedRead)
    ->ArgName("record_payload")
    ->Arg(1024)
    ->Arg(60000)
    ->Arg(200000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
