#pragma once
// The request envelopes SDCP printers take: one JSON text frame naming the
// printer and carrying one command. Elegoo and Uniformation printers expect
// different shapes. Pure: the caller passes the request number and the time
// stamp; every builder checks its inputs and returns nothing on refusal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/printers/sdcp/resin_control.h"

namespace tessaline::platform {

// SDCP commands the engine sends.
inline constexpr std::uint32_t sdcp_cmd_status = 0;
inline constexpr std::uint32_t sdcp_cmd_attributes = 1;
inline constexpr std::uint32_t sdcp_cmd_history_detail = 321;

// Cmd 0 or 1 to an Elegoo printer. An empty `id` sends the mainboard id as
// the envelope's "Id". The request number goes out as 16 hex digits.
std::optional<std::string> elegoo_sdcp_read_request(std::uint32_t cmd, std::string_view mainboard_id,
                                                    std::uint64_t request_number, std::uint64_t time_stamp,
                                                    std::string_view id);

// Cmd 0 or 1 (without a task id), or Cmd 321 for the history entry of the
// UUID task `task_id`, to a Uniformation printer. Only Cmd 1 may go without
// a mainboard id (before the printer has named itself).
std::optional<std::string> uniformation_sdcp_read_request(std::uint32_t cmd, std::string_view mainboard_id,
                                                          std::string_view id, std::uint64_t request_number,
                                                          std::uint64_t time_stamp, std::string_view task_id);

// The Uniformation envelope as given, unchecked: "MainboardID" and "Topic"
// only with a mainboard id, the task id in the inner data only for Cmd 321.
std::string uniformation_request_envelope(std::uint32_t cmd, std::string_view mainboard_id, std::string_view id,
                                          std::uint64_t request_number, std::uint64_t time_stamp,
                                          std::string_view task_id);

// A resin print control (pause, resume or stop) to a Uniformation printer.
std::optional<std::string> uniformation_sdcp_control_request(core::ResinControl control,
                                                             std::string_view mainboard_id, std::string_view id,
                                                             std::uint64_t request_number,
                                                             std::uint64_t time_stamp);

}  // namespace tessaline::platform
