/*
 * Puts SDCP requests together as JSON text by appending pieces to a string, with no escaping of
 * the values put in. The checked builders therefore run the ids through their validators before a
 * byte is written, and return nothing when one fails. The two checked Uniformation builders end in
 * one shared envelope function that checks nothing itself, while the Elegoo builder lays out its
 * own, differently ordered envelope. No state is kept, so equal arguments give equal text.
 */
#include "platform/printers/sdcp/sdcp_requests.h"

#include <array>
#include <charconv>

#include "platform/printers/sdcp/sdcp_identity.h"

namespace tessaline::platform {
namespace {

// Indexed by the numeric value of core::ResinControl: value 0 sends Cmd 129, 1 sends 131 and 2
// sends 130. A change in the order of that enum needs the same change here.
constexpr std::array<std::uint32_t, 3> control_commands{129, 131, 130};
// The Elegoo envelope's room, as its firmware reads it; valid inputs stay far below.
constexpr std::size_t elegoo_request_limit = 383;

// Lower-case hex, zero-padded on the left to `width` digits.
void append_hex(std::string& out, std::uint64_t value, std::size_t width) {
  // Sixteen digits hold the largest 64-bit value in base 16, so to_chars cannot run out of room.
  std::array<char, 16> digits{};
  const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), value, 16);
  const auto length = static_cast<std::size_t>(end - digits.data());
  // 255 with width 16 gives fourteen zeros and then "ff". A value longer than the width is written
  // whole, and the test keeps the unsigned subtraction from wrapping.
  if (length < width) out.append(width - length, '0');
  out.append(digits.data(), length);
}

}  // namespace

std::optional<std::string> elegoo_sdcp_read_request(std::uint32_t cmd, std::string_view mainboard_id,
                                                    std::uint64_t request_number, std::uint64_t time_stamp,
                                                    std::string_view id) {
  if (cmd != sdcp_cmd_status && cmd != sdcp_cmd_attributes) return std::nullopt;
  if (!elegoo_sdcp_valid_mainboard_id(mainboard_id)) return std::nullopt;
  const std::string_view envelope_id = id.empty() ? mainboard_id : id;
  if (!elegoo_sdcp_valid_mainboard_id(envelope_id)) return std::nullopt;

  std::string out = R"({"Id":")";
  out += envelope_id;
  out += R"(","Topic":"sdcp/request/)";
  out += mainboard_id;
  out += R"(","Data":{"Cmd":)";
  out += std::to_string(cmd);
  out += R"(,"Data":{},"RequestID":")";
  append_hex(out, request_number, 16);
  out += R"(","MainboardID":")";
  out += mainboard_id;
  out += R"(","TimeStamp":)";
  out += std::to_string(time_stamp);
  out += R"(,"From":1}})";
  // An envelope over the limit is refused as a whole, since a shortened one would no longer be
  // valid JSON.
  if (out.empty() || out.size() > elegoo_request_limit) return std::nullopt;
  return out;
}

std::string uniformation_request_envelope(std::uint32_t cmd, std::string_view mainboard_id, std::string_view id,
                                          std::uint64_t request_number, std::uint64_t time_stamp,
                                          std::string_view task_id) {
  std::string out = R"({"Id":")";
  out += id;
  out += R"(","Data":{"Cmd":)";
  out += std::to_string(cmd);
  out += R"(,"Data":)";
  // The history query names its task in a one-element array; every other command sends an empty
  // inner object, whatever task id was passed.
  if (cmd == sdcp_cmd_history_detail) {
    out += R"({"Id":[")";
    out += task_id;
    out += R"("]})";
  } else {
    out += "{}";
  }
  out += R"(,"RequestID":")";
  // 32 digits; a u64 fills the last 16 of them.
  append_hex(out, request_number, 32);
  out += R"(","TimeStamp":)";
  out += std::to_string(time_stamp);
  out += R"(,"From":0)";
  if (!mainboard_id.empty()) {
    out += R"(,"MainboardID":")";
    out += mainboard_id;
    out += '"';
  }
  out += '}';
  // The same test as above comes twice because the closing brace of "Data" lies between:
  // "MainboardID" belongs inside it, "Topic" beside it.
  if (!mainboard_id.empty()) {
    out += R"(,"Topic":"sdcp/request/)";
    out += mainboard_id;
    out += '"';
  }
  out += '}';
  return out;
}

std::optional<std::string> uniformation_sdcp_read_request(std::uint32_t cmd, std::string_view mainboard_id,
                                                          std::string_view id, std::uint64_t request_number,
                                                          std::uint64_t time_stamp, std::string_view task_id) {
  if (cmd == sdcp_cmd_status || cmd == sdcp_cmd_attributes) {
    if (!task_id.empty()) return std::nullopt;
  } else if (cmd != sdcp_cmd_history_detail || !uniformation_valid_task_id(task_id) || mainboard_id.empty()) {
    return std::nullopt;
  }
  if (!elegoo_sdcp_valid_mainboard_id(id)) return std::nullopt;
  if (mainboard_id.empty() ? cmd != sdcp_cmd_attributes : !elegoo_sdcp_valid_mainboard_id(mainboard_id)) {
    return std::nullopt;
  }
  return uniformation_request_envelope(cmd, mainboard_id, id, request_number, time_stamp, task_id);
}

std::optional<std::string> uniformation_sdcp_control_request(core::ResinControl control,
                                                             std::string_view mainboard_id, std::string_view id,
                                                             std::uint64_t request_number,
                                                             std::uint64_t time_stamp) {
  const auto index = static_cast<std::size_t>(control);
  // Catches an enum value with no entry in the table before it is used as an index.
  if (index >= control_commands.size()) return std::nullopt;
  if (!elegoo_sdcp_valid_mainboard_id(mainboard_id) || !elegoo_sdcp_valid_mainboard_id(id)) return std::nullopt;
  // The task id can stay empty because none of the control commands is the history command, the
  // one case in which the envelope reads it.
  return uniformation_request_envelope(control_commands[index], mainboard_id, id, request_number, time_stamp, {});
}

}  // namespace tessaline::platform
