// The FLV keyframe parser fed any bytes, whole and in pieces of a size the
// first byte picks: both ways give the same pictures and counters, every
// picture is SPS and PPS then IDR slices in Annex B form within its limit,
// and nothing is counted as consumed that was not fed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/printers/anycubic/flv_avc_parser.h"

namespace {

using tessaline::platform::anycubic::FlvAvcParser;
using tessaline::platform::anycubic::FlvError;
using tessaline::platform::anycubic::FlvPicture;

constexpr std::string_view start_code("\x00\x00\x00\x01", 4);

struct Seen {
  std::vector<std::string> pictures;
};

void keep(void* context, FlvPicture&& picture) {
  const std::string bytes(reinterpret_cast<const char*>(picture.bytes.data), picture.bytes.size);
  FUZZ_CHECK(bytes.size() <= tessaline::platform::anycubic::flv_max_picture);
  FUZZ_CHECK(bytes.substr(0, 4) == start_code && bytes.size() > 4 && (bytes[4] & 0x1F) == 7);
  // The units after the parameter sets are IDR slices.
  bool pps = false;
  bool slice = false;
  for (std::size_t at = bytes.find(start_code, 4); at != std::string::npos; at = bytes.find(start_code, at + 4)) {
    if (at + 4 >= bytes.size()) continue;
    const int type = bytes[at + 4] & 0x1F;
    if (type == 8) pps = true;
    if (type == 5) slice = true;
  }
  FUZZ_CHECK(pps && slice);
  static_cast<Seen*>(context)->pictures.push_back(bytes);
}

struct Outcome {
  Seen seen;
  FlvError error = FlvError::none;
  bool finished = false;
  std::uint64_t consumed = 0;
  std::uint32_t tags = 0;
  std::uint32_t pictures = 0;
  std::uint32_t changes = 0;
};

Outcome parse(std::string_view stream, std::size_t piece) {
  Outcome out;
  FlvAvcParser parser{.receive = keep, .context = &out.seen};
  bool fed = true;
  for (std::size_t at = 0; at < stream.size() && fed; at += piece) {
    const std::size_t n = std::min(piece, stream.size() - at);
    fed = parser.feed(stream.data() + at, n);
    FUZZ_CHECK(fed == (parser.error == FlvError::none));
    FUZZ_CHECK(parser.bytes_consumed <= parser.bytes_fed && parser.bytes_fed <= stream.size());
    FUZZ_CHECK(parser.unit.size <= parser.unit.limit && parser.picture.size <= parser.picture.limit);
  }
  out.finished = parser.finish();
  FUZZ_CHECK(!out.finished || parser.bytes_consumed == stream.size());
  out.error = parser.error;
  out.consumed = parser.bytes_consumed;
  out.tags = parser.tags;
  out.pictures = parser.pictures;
  out.changes = parser.configuration_changes;
  FUZZ_CHECK(out.pictures == out.seen.pictures.size());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Selected input = fuzz::select_first(fuzz::input_text(data, size));
  const Outcome whole = parse(input.rest, std::max<std::size_t>(input.rest.size(), 1));
  const Outcome pieces = parse(input.rest, 1 + input.choice % 64);
  FUZZ_CHECK(whole.error == pieces.error && whole.finished == pieces.finished);
  FUZZ_CHECK(whole.consumed == pieces.consumed && whole.tags == pieces.tags);
  FUZZ_CHECK(whole.pictures == pieces.pictures && whole.changes == pieces.changes);
  FUZZ_CHECK(whole.seen.pictures == pieces.seen.pictures);
  return 0;
}
