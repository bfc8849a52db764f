/*
 * Packs the login record and unpacks frame headers byte by byte, so the result does not depend on
 * the host's byte order. It also checks a body's JPEG markers and formats the trace texts as JSON.
 * The functions keep no state and do no I/O; the caller moves the bytes.
 */
#include "platform/printers/bambu/bambu_camera_framing.h"

#include <string>


namespace tessaline::platform {
namespace {

constexpr std::size_t field_bytes = 32;
constexpr std::string_view camera_user = "bblp";

void put_word(BambuCameraLogin& out, std::size_t at, std::uint32_t value) {
  // The lowest byte goes first: 0x3000 is stored as 00 30 00 00.
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFFu);
}

std::uint32_t word(std::span<const char, bambu_camera_header_bytes> bytes, std::size_t at) {
  std::uint32_t value = 0;
  // The step through unsigned char stops sign extension; where char is signed, a byte of 0xFF
  // would otherwise set every higher bit of the word.
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

}  // namespace

bool bambu_camera_login(std::string_view access_code, BambuCameraLogin& out) {
  // This fill supplies the two zero words at 8 and 12 and the padding of both text fields, as well
  // as the cleared record on refusal.
  out.fill(0);
  if (access_code.size() > field_bytes) return false;
  put_word(out, 0, 0x40);
  put_word(out, 4, 0x3000);
  camera_user.copy(out.data() + 16, camera_user.size());
  // The code starts at 16 + 32 = 48, so one of 32 bytes ends exactly at byte 80. No terminator is
  // written.
  access_code.copy(out.data() + 16 + field_bytes, access_code.size());
  return true;
}

std::optional<BambuFrameHeader> bambu_camera_header(std::span<const char, bambu_camera_header_bytes> bytes) {
  BambuFrameHeader header;
  header.size = word(bytes, 0);
  header.third = word(bytes, 8);
  if (header.size < bambu_camera_min_frame_bytes || header.size > bambu_camera_max_frame_bytes) return std::nullopt;
  if (word(bytes, 4) != 0 || word(bytes, 12) != 0 || header.third > 1) return std::nullopt;
  return header;
}

bool bambu_camera_jpeg(std::string_view body) {
  // The length test comes first because it guards the indexing, and at 4 bytes the two markers
  // cannot overlap.
  return body.size() >= 4 && static_cast<unsigned char>(body[0]) == 0xFF &&
         static_cast<unsigned char>(body[1]) == 0xD8 && static_cast<unsigned char>(body[body.size() - 2]) == 0xFF &&
         static_cast<unsigned char>(body.back()) == 0xD9;
}

std::string bambu_camera_frame_metadata(const BambuFrameHeader& header) {
  return R"({"codec":"jpeg","framing":"bambu-camera-v1","sample_only":true,"port":6000,"header":[)" +
         std::to_string(header.size) + ",0," + std::to_string(header.third) + ",0]}";
}

std::string bambu_camera_observation(std::uint32_t frames, std::uint64_t duration_us, std::string_view result) {
  std::string text = R"({"camera_observation":true,"transport":"bambu-camera-v1","port":6000,"frames_received":)";
  text += std::to_string(frames);
  text += R"(,"duration_us":)";
  text += std::to_string(duration_us);
  text += R"(,"result":")";
  // The word goes in unescaped, so it must hold no quotes, backslashes or control characters.
  text += result;
  text += R"("})";
  return text;
}

std::string_view bambu_camera_unsupported_observation() {
  return R"({"camera_observation":true,"transport":"bambu-camera-v1","result":"unsupported_camera_protocol"})";
}

}  // namespace tessaline::platform
