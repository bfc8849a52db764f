#pragma once
// A push parser that turns a live FLV stream (an Anycubic printer's camera)
// into whole H.264 keyframe pictures in Annex B form: start codes 00 00 00 01,
// the stream's SPS and PPS first, then every IDR slice of the picture. It
// decodes no video: it checks the FLV container and the AVC packaging
// strictly, keeps every buffer inside a fixed limit, and hands each finished
// keyframe picture to a receiver. Fed in chunks of any size; no I/O, no clock.
#include <cstdint>

#include "platform/printers/anycubic/flv_bytes.h"

namespace tessaline::platform::anycubic {

inline constexpr std::uint64_t flv_max_tag_data = 524288;
inline constexpr std::uint64_t flv_max_picture = 524288;
inline constexpr std::uint64_t flv_max_configuration = 16956;

struct FlvPicture {
  FlvBytes bytes;                  // SPS, PPS and the IDR slices, each after 00 00 00 01
  std::uint32_t timestamp_ms = 0;  // of the picture's video tags
  std::int32_t composition_ms = 0;
};

// The first failure; a parser with an error accepts nothing more.
enum class FlvError : std::uint32_t {
  none = 0,
  header = 1,         // FLV file header invalid
  tag = 2,            // tag type, StreamID, a video body of 4 bytes or less, a bad end-of-sequence packet
  tag_size = 3,       // PreviousTagSize wrong
  too_large = 4,      // a tag or a picture over 524288 bytes
  configuration = 5,  // decoder configuration invalid, missing or contradicted in-band
  codec = 6,          // not AVC
  nal_unit = 7,       // NAL unit framing broken
  slice = 8,          // first_mb_in_slice unreadable; IDR and non-IDR slices in one picture
  truncated = 9,      // the stream ended inside a unit
  memory = 10,        // a buffer limit reached, or the allocator refused
};

using FlvReceive = void (*)(void* context, FlvPicture&& picture);

// An aggregate: set `receive` and `context` (and the allocator pair, if the
// system's is not wanted); every other field starts as given here.
struct FlvAvcParser {
  FlvReceive receive = nullptr;
  void* context = nullptr;
  FlvError error = FlvError::none;
  std::uint64_t bytes_fed = 0;       // offered to feed
  std::uint64_t bytes_consumed = 0;  // up to the end of the last complete header or tag
  std::uint32_t tags = 0;
  std::uint32_t video_tags = 0;
  std::uint32_t pictures = 0;  // keyframe pictures completed, received or not
  std::uint32_t configuration_changes = 0;
  std::uint8_t profile = 0;
  std::uint8_t level = 0;
  FlvBytes unit{flv_max_tag_data + 15};
  FlvBytes configuration{flv_max_configuration};
  FlvBytes picture{flv_max_picture};
  FlvReallocate reallocate = flv_system_reallocate;  // for each new configuration buffer
  FlvRelease release = flv_system_release;
  std::uint64_t expected = 9;  // size of the unit being collected
  std::uint32_t state = 0;     // 0 file header, 1 header tail, 2 tag header, 3 tag body
  std::uint32_t nal_length_size = 0;
  std::uint32_t picture_timestamp = 0;
  std::int32_t picture_composition = 0;
  bool picture_open = false;
  bool picture_keyframe = false;
  bool picture_started = false;

  // The next chunk of the stream; pictures reach `receive` from in here.
  // False once an error is held, and for a null source with n > 0 (which is
  // then not counted).
  bool feed(const void* source, std::uint64_t n);

  // The end of the stream: true only without an error and exactly between
  // tags. An open picture whose end was never seen is dropped.
  bool finish();

 private:
  bool consume();
  bool video(const std::uint8_t* body, std::uint64_t size, std::uint32_t timestamp);
  bool read_configuration(const std::uint8_t* record, std::uint64_t n);
  bool nal(const std::uint8_t* unit_bytes, std::uint64_t n, std::uint32_t timestamp, std::int32_t composition);
  void emit();
  void close_picture();
  bool fail(FlvError code);
};

}  // namespace tessaline::platform::anycubic
