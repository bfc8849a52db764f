/*
 * Cuts a byte stream into units of known length and acts on each once it is complete. feed gathers
 * bytes in unit until expected is reached, then consume checks them, sets the next expected and
 * state, and passes video tag bodies to video. From there a configuration record replaces the
 * stored parameter sets, while coded units go to nal, which groups slices into a picture that emit
 * delivers once later input shows it has ended. A configuration has to arrive before coded units.
 * Errors go through fail, which stops the parser.
 */
#include "platform/printers/anycubic/flv_avc_parser.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tessaline::platform::anycubic {
namespace {

constexpr std::uint64_t file_header_size = 9;
constexpr std::uint64_t tag_header_size = 11;
constexpr std::uint64_t previous_tag_size = 4;
constexpr std::uint64_t min_data_offset = 9;
constexpr std::uint64_t max_data_offset = 4096;
// A record holds at most 31 SPS and 255 PPS, and swapping a 2-byte length for a 4-byte start code
// adds 2 bytes per set. That gives 16384 + 286 * 2 = 16956, the limit of the configuration buffer.
constexpr std::uint64_t max_record = 16384;
constexpr std::uint64_t max_parameter_set = 4096;
constexpr std::uint8_t start_code[] = {0, 0, 0, 1};

constexpr std::uint8_t tag_audio = 8;
constexpr std::uint8_t tag_video = 9;
constexpr std::uint8_t tag_script = 18;
constexpr std::uint8_t codec_avc = 7;

// Values of the low five bits of a unit's first byte. nal skips types not listed here without
// ending the open picture.
enum : std::uint8_t {
  nal_slice = 1,
  nal_idr = 5,
  nal_sps = 7,
  nal_pps = 8,
  nal_delimiter = 9,
  nal_end_of_sequence = 10,
  nal_end_of_stream = 11,
};

// count must be at most 4, or the high bytes are shifted out. Callers make sure the bytes are
// present: 00 01 02 with count 3 gives 258.
std::uint32_t big_endian(const std::uint8_t* bytes, std::uint32_t count) {
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Appends a start code and the unit; false when either step is refused.
bool annex(FlvBytes& buffer, const std::uint8_t* unit, std::uint64_t n) {
  return buffer.try_append(start_code, sizeof start_code) && buffer.try_append(unit, n);
}

// Whether the Annex B configuration holds a unit of exactly these bytes.
bool holds_unit(const FlvBytes& configuration, const std::uint8_t* unit, std::uint64_t n) {
  if (configuration.size < 5) return false;
  const std::uint8_t* bytes = configuration.data;
  const std::uint64_t size = configuration.size;
  std::uint64_t begin = sizeof start_code;
  // Each pass takes the unit between two start codes, or up to the end for the last one. With 12
  // bytes holding two 2-byte units, begin is 4, then 10, then 16, which ends the loop. This relies
  // on H.264 units not containing the start code themselves.
  while (begin <= size) {
    std::uint64_t end = begin;
    while (end + sizeof start_code <= size && std::memcmp(bytes + end, start_code, sizeof start_code) != 0) ++end;
    if (end + sizeof start_code > size) end = size;
    if (end - begin == n && std::memcmp(bytes + begin, unit, static_cast<std::size_t>(n)) == 0) return true;
    begin = end + sizeof start_code;
  }
  return false;
}

// Reads first_mb_in_slice, the unsigned Exp-Golomb code that opens a slice
// header, skipping emulation-prevention bytes. Bounded: at most 24 leading
// zero bits and 8 payload bytes.
class SliceBits {
 public:
  SliceBits(const std::uint8_t* bytes, std::uint64_t size) : bytes_(bytes), size_(size) {}

  // Counts zeros up to the first 1 bit, then reads that many more bits. For 00101, zeros is 2 and
  // tail is 1, so the value is 3 + 1 = 4; a leading 1 bit gives 0.
  bool first_mb(std::uint32_t& value) {
    std::uint32_t zeros = 0;
    for (;;) {
      int bit = 0;
      if (!next_bit(bit)) return false;
      if (bit == 1) break;
      // With 24 zeros the longest code is 24 + 1 + 24 = 49 bits, which fits the 64 bits next_byte
      // hands out and keeps the shift below 32.
      if (++zeros > 24) return false;
    }
    std::uint32_t tail = 0;
    for (std::uint32_t i = 0; i < zeros; ++i) {
      int bit = 0;
      if (!next_bit(bit)) return false;
      tail = (tail << 1) | static_cast<std::uint32_t>(bit);
    }
    value = ((1u << zeros) - 1u) + tail;
    return true;
  }

 private:
  bool next_bit(int& bit) {
    if (bits_left_ == 0 && !next_byte()) return false;
    --bits_left_;
    bit = (current_ >> bits_left_) & 1;
    return true;
  }

  bool next_byte() {
    for (;;) {
      if (at_ >= size_ || payload_bytes_ >= 8) return false;
      const std::uint8_t byte = bytes_[at_++];
      // In 00 00 03 the 03 is padding, so it is dropped and not counted as payload. The run
      // restarts at 0, so a 03 right after it is read as data.
      if (byte == 0x03 && zero_run_ >= 2) {
        zero_run_ = 0;
        continue;
      }
      zero_run_ = byte == 0 ? zero_run_ + 1 : 0;
      ++payload_bytes_;
      current_ = byte;
      bits_left_ = 8;
      return true;
    }
  }

  const std::uint8_t* bytes_;
  std::uint64_t size_;
  std::uint64_t at_ = 0;
  std::uint32_t payload_bytes_ = 0;
  std::uint32_t zero_run_ = 0;
  std::uint8_t current_ = 0;
  int bits_left_ = 0;
};

// One parameter set of a configuration record: a 2-byte length and the unit,
// whose type (forbidden bit clear, nal_ref_idc free) must be `type`.
bool parameter_set(const std::uint8_t* record, std::uint64_t n, std::uint64_t& at, std::uint8_t type,
                   const std::uint8_t*& unit, std::uint64_t& length) {
  // at never exceeds n on entry, so the unsigned subtraction cannot wrap; the length check below
  // keeps that true for the next call.
  if (n - at < 2) return false;
  length = big_endian(record + at, 2);
  at += 2;
  if (length < 1 || length > max_parameter_set || length > n - at) return false;
  unit = record + at;
  // The mask drops only the two nal_ref_idc bits: 0x67 gives 7 and passes as an SPS, while 0xE7
  // gives 0x87 and is refused.
  if ((unit[0] & 0x9F) != type) return false;
  at += length;
  return true;
}

}  // namespace

// Always returns false so that callers can return it directly. They must return at once, because
// the body, record and unit pointers they hold point into the buffers reset here.
bool FlvAvcParser::fail(FlvError code) {
  error = code;
  unit.reset();
  configuration.reset();
  picture.reset();
  return false;
}

bool FlvAvcParser::feed(const void* source, std::uint64_t n) {
  if (error != FlvError::none || (source == nullptr && n > 0)) return false;
  bytes_fed += n;
  const auto* bytes = static_cast<const std::uint8_t*>(source);
  while (n > 0) {
    // consume either empties unit or raises expected above its size, so take is at least 1 and the
    // loop moves forward.
    const std::uint64_t take = std::min(expected - unit.size, n);
    if (!unit.try_append(bytes, take)) return fail(FlvError::memory);
    bytes += take;
    n -= take;
    if (unit.size == expected && !consume()) return false;
  }
  return true;
}

bool FlvAvcParser::finish() {
  if (error != FlvError::none) return false;
  // State 2 with nothing collected is the gap between tags. A stream with just a file header and
  // its tail also ends well, while an empty one is still in state 0 and counts as truncated.
  if (state == 2 && unit.size == 0) {
    close_picture();
    return true;
  }
  return fail(FlvError::truncated);
}

bool FlvAvcParser::consume() {
  const std::uint8_t* bytes = unit.data;
  switch (state) {
    case 0: {
      const std::uint32_t offset = big_endian(bytes + 5, 4);
      // Video must be announced; audio may be; the reserved bits must be clear.
      if (std::memcmp(bytes, "FLV", 3) != 0 || bytes[3] != 1 || (bytes[4] & ~0x04u) != 0x01u ||
          offset < min_data_offset || offset > max_data_offset) {
        return fail(FlvError::header);
      }
      // unit keeps the 9 bytes already read, so expected counts from the start of the file: an
      // offset of 9 gives 13. Extra header bytes before the offset are collected but not examined.
      expected = offset + previous_tag_size;
      state = 1;
      return true;
    }
    case 1:
      if (big_endian(bytes + unit.size - previous_tag_size, 4) != 0) return fail(FlvError::tag_size);
      break;
    case 2: {
      const std::uint8_t type = bytes[0];
      if ((type != tag_audio && type != tag_video && type != tag_script) || big_endian(bytes + 8, 3) != 0) {
        return fail(FlvError::tag);
      }
      const std::uint32_t data_size = big_endian(bytes + 1, 3);
      if (data_size > flv_max_tag_data) return fail(FlvError::too_large);
      // The tag header stays in unit too, so a body of 100 bytes gives 115. The largest permitted
      // body exactly fills the limit of unit.
      expected = data_size + tag_header_size + previous_tag_size;
      state = 3;
      return true;
    }
    default: {
      const std::uint32_t data_size = big_endian(bytes + 1, 3);
      // The trailing size covers header and body but not itself: 111 for a body of 100 bytes.
      if (big_endian(bytes + tag_header_size + data_size, 4) != data_size + tag_header_size) {
        return fail(FlvError::tag_size);
      }
      ++tags;
      if (bytes[0] == tag_video) {
        // The fourth byte holds the top 8 bits of the timestamp: 00 00 01 followed by 01 gives
        // 0x01000001.
        const std::uint32_t timestamp = big_endian(bytes + 4, 3) | (static_cast<std::uint32_t>(bytes[7]) << 24);
        if (!video(bytes + tag_header_size, data_size, timestamp)) return false;
      }
      break;
    }
  }
  bytes_consumed += unit.size;
  unit.size = 0;
  expected = tag_header_size;
  state = 2;
  return true;
}

bool FlvAvcParser::video(const std::uint8_t* body, std::uint64_t size, std::uint32_t timestamp) {
  ++video_tags;
  if (size <= 4) return fail(FlvError::tag);
  // The high four bits, the container's frame type, are not consulted; nal tells keyframes by
  // their unit types.
  if ((body[0] & 0x0F) != codec_avc) return fail(FlvError::codec);
  switch (body[1]) {
    case 0:
      return read_configuration(body + 5, size - 5);
    case 1: {
      if (nal_length_size == 0) return fail(FlvError::configuration);
      std::int32_t composition = static_cast<std::int32_t>(big_endian(body + 2, 3));
      // Sign-extends a 24-bit value: 0xFFFFD8 is 16777176, which becomes -40.
      if ((composition & 0x800000) != 0) composition -= 0x1000000;
      if (size == 5) return fail(FlvError::nal_unit);
      std::uint64_t at = 5;
      while (at < size) {
        if (size - at < nal_length_size) return fail(FlvError::nal_unit);
        const std::uint64_t length = big_endian(body + at, nal_length_size);
        at += nal_length_size;
        if (length == 0 || length > size - at) return fail(FlvError::nal_unit);
        if (!nal(body + at, length, timestamp, composition)) return false;
        at += length;
      }
      return true;
    }
    case 2:
      if (size != 5) return fail(FlvError::tag);
      emit();
      return true;
    default:
      return fail(FlvError::configuration);
  }
}

bool FlvAvcParser::read_configuration(const std::uint8_t* record, std::uint64_t n) {
  // Seven bytes are the six fixed ones plus the PPS count. The last test excludes a 3-byte length
  // field, leaving sizes of 1, 2 or 4.
  if (n < 7 || n > max_record || record[0] != 1 || (record[4] & 0xFC) != 0xFC || (record[5] & 0xE0) != 0xE0 ||
      (record[4] & 0x03) == 2) {
    return fail(FlvError::configuration);
  }
  const std::uint32_t length_size = (record[4] & 0x03u) + 1u;
  const std::uint32_t sps_count = record[5] & 0x1Fu;
  if (sps_count < 1) return fail(FlvError::configuration);

  // Built apart from the stored configuration so that the two can be compared before the new one
  // takes over.
  FlvBytes fresh(flv_max_configuration, reallocate, release);
  std::uint64_t at = 6;
  const std::uint8_t* set = nullptr;
  std::uint64_t set_length = 0;
  for (std::uint32_t i = 0; i < sps_count; ++i) {
    if (!parameter_set(record, n, at, nal_sps, set, set_length)) return fail(FlvError::configuration);
    if (!annex(fresh, set, set_length)) return fail(FlvError::memory);
  }
  if (at >= n || record[at] < 1) return fail(FlvError::configuration);
  const std::uint32_t pps_count = record[at++];
  for (std::uint32_t i = 0; i < pps_count; ++i) {
    if (!parameter_set(record, n, at, nal_pps, set, set_length)) return fail(FlvError::configuration);
    if (!annex(fresh, set, set_length)) return fail(FlvError::memory);
  }
  if (at < n) {
    // High profiles carry chroma and bit depth and SPS extensions; skipped.
    const std::uint8_t profile_indication = record[1];
    // Trailing bytes are accepted only for these profiles, but are not required: a record ending
    // right after its PPS passes with any profile.
    if ((profile_indication != 100 && profile_indication != 110 && profile_indication != 122 &&
         profile_indication != 144) ||
        n - at < 4 || record[at] < 0xFC || record[at + 1] < 0xF8 || record[at + 2] < 0xF8) {
      return fail(FlvError::configuration);
    }
    const std::uint32_t extensions = record[at + 3];
    at += 4;
    for (std::uint32_t i = 0; i < extensions; ++i) {
      if (n - at < 2) return fail(FlvError::configuration);
      const std::uint64_t length = big_endian(record + at, 2);
      at += 2;
      if (length == 0 || length > n - at) return fail(FlvError::configuration);
      at += length;
    }
  }
  if (at != n) return fail(FlvError::configuration);

  const bool held = nal_length_size != 0 || configuration.size != 0;
  // A repeated identical record is not counted as a change, and neither is the first one, for
  // which held is false.
  const bool same = fresh.size == configuration.size && length_size == nal_length_size &&
                    (fresh.size == 0 || std::memcmp(fresh.data, configuration.data, fresh.size) == 0);
  if (held && !same) ++configuration_changes;
  // A picture begun under the old parameter sets cannot end under the new ones.
  close_picture();
  configuration = std::move(fresh);
  nal_length_size = length_size;
  profile = record[1];
  level = record[3];
  return true;
}

bool FlvAvcParser::nal(const std::uint8_t* unit_bytes, std::uint64_t n, std::uint32_t timestamp,
                       std::int32_t composition) {
  if (n == 0 || (unit_bytes[0] & 0x80) != 0) return fail(FlvError::nal_unit);
  const std::uint8_t type = unit_bytes[0] & 0x1F;
  if (type == nal_delimiter || type == nal_end_of_sequence || type == nal_end_of_stream) {
    emit();
    return true;
  }
  if (type == nal_sps || type == nal_pps) {
    // Parameter sets inside the stream may only repeat the configuration; they are not copied,
    // since the picture already starts with the stored sets.
    if (holds_unit(configuration, unit_bytes, n)) return true;
    nal_length_size = 0;
    return fail(FlvError::configuration);
  }
  if (type != nal_slice && type != nal_idr) return true;

  if (n == 1) return fail(FlvError::slice);
  std::uint32_t first_mb = 0;
  SliceBits bits(unit_bytes + 1, n - 1);
  if (!bits.first_mb(first_mb)) return fail(FlvError::slice);

  // Macroblock 0 begins a new picture even when both times match the open one. Otherwise a slice
  // joins only if both times are equal.
  const bool continues =
      picture_open && timestamp == picture_timestamp && composition == picture_composition && first_mb != 0;
  if (picture_open && !continues) emit();
  const bool opened_now = !picture_open;
  const bool idr = type == nal_idr;
  if (opened_now) {
    picture_timestamp = timestamp;
    picture_composition = composition;
    if (idr) {
      picture.size = 0;
      if (!picture.try_append(configuration.data, configuration.size)) return fail(FlvError::memory);
    }
  }
  picture_open = true;
  // Stays false when the first slice seen lies mid-picture, and emit then drops that picture
  // because its top is missing.
  if (first_mb == 0) picture_started = true;

  if (!idr) {
    // A keyframe picture is IDR slices only.
    if (picture_keyframe) return fail(FlvError::slice);
    return true;
  }
  // The picture's parameter sets were placed when an IDR slice opened it; a
  // picture a non-IDR slice opened has none, and must not pass as a keyframe.
  if (!opened_now && !picture_keyframe) return fail(FlvError::slice);
  if (configuration.size == 0) return fail(FlvError::configuration);
  // Checked before appending so that an oversized picture reports too_large, leaving memory for a
  // refused append.
  if (picture.size + n + sizeof start_code > flv_max_picture) return fail(FlvError::too_large);
  if (!annex(picture, unit_bytes, n)) return fail(FlvError::memory);
  picture_keyframe = true;
  return true;
}

void FlvAvcParser::emit() {
  if (picture_keyframe && picture_started && picture.size != 0) {
    ++pictures;
    FlvPicture finished{std::move(picture), picture_timestamp, picture_composition};
    // Runs inside feed while unit is still being walked, so the receiver must not feed this
    // parser. The picture count rises even without a receiver.
    if (receive != nullptr) receive(context, std::move(finished));
    // Whatever the receiver left in `finished` is released here.
  }
  close_picture();
}

void FlvAvcParser::close_picture() {
  // Also needed after emit has moved the buffer out, as the next IDR picture appends to this same
  // object.
  picture.size = 0;
  picture_open = false;
  picture_keyframe = false;
  picture_started = false;
}

}  // namespace tessaline::platform::anycubic
