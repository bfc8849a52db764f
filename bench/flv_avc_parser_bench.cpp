// Throughput of the FLV keyframe parser over the simulator's camera streams,
// fed whole and in the pieces an HTTP transfer hands over.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/printers/anycubic/flv_avc_parser.h"

namespace {

using tessaline::platform::anycubic::FlvAvcParser;
using tessaline::platform::anycubic::FlvPicture;

// Finds the fixtures from this source file's own path, so they must still lie where the bench was
// built. A file that cannot be opened gives an empty string, which parse then reports as an error.
std::string fixture(const char* name) {
  const std::string here = __FILE__;
  const std::string root = here.substr(0, here.rfind("/bench/"));
  std::ifstream file(root + "/lab/sims/fixtures/anycubic/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Discards the pictures, so that no work of a receiver is timed.
void drop(void*, FlvPicture&&) {}

void parse(benchmark::State& state, const char* name) {
  const std::string stream = fixture(name);
  const auto piece = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    // A new parser for each pass, so no state or picture count carries over.
    FlvAvcParser parser{.receive = drop, .context = nullptr};
    // The last piece may be shorter: 40,000 bytes in pieces of 16,384 are fed as 16,384, 16,384
    // and 7,232.
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      parser.feed(stream.data() + at, std::min(piece, stream.size() - at));
    }
    benchmark::DoNotOptimize(parser.pictures);
    if (!parser.finish() || parser.pictures == 0) state.SkipWithError("the fixture did not parse");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

void BaselineWithDelimiters(benchmark::State& state) { parse(state, "camera_baseline_aud.flv"); }
void HighWithTwoSlices(benchmark::State& state) { parse(state, "camera_high_slices.flv"); }

// The arguments are piece sizes in bytes; 1 makes one feed call per byte.
BENCHMARK(BaselineWithDelimiters)->Arg(1 << 20)->Arg(16384)->Arg(1024)->Arg(1);
BENCHMARK(HighWithTwoSlices)->Arg(1 << 20)->Arg(16384)->Arg(1024)->Arg(1);

}  // namespace
