#pragma once
// The topic vocabulary of an Anycubic LAN printer's MQTT broker, and the
// query commands that ask it to report. The printer publishes each aspect of
// its state on a report topic and listens on command topics; both name its
// model identifier (M) and device id (D). Pure.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaline::platform::anycubic {

// The query kinds; the type words are the printer's own spelling.
enum class Query : std::uint8_t {
  info = 0,             // "info", "query"
  tempature = 1,        // "tempature", "query"
  fan = 2,              // "fan", "query"
  peripherie = 3,       // "peripherie", "query"
  multi_color_box = 4,  // "multiColorBox", "getInfo"
  light = 5,            // "light", "query"
  video = 6,            // "video", "startCapture"
};

// Report suffixes: after the report prefix, a report topic's rest is exactly
// one of these. "print/report" comes unasked; "response" matches no report type.
inline constexpr std::array<std::string_view, 9> report_suffixes{
    "response",        "info/report",       "tempature/report",     "print/report", "fan/report",
    "light/report",    "peripherie/report", "multiColorBox/report", "video/report"};

// What stands in the device id's place in every traced topic.
inline constexpr std::string_view traced_device = "printer-device";

// The static type word of a kind; null above 6.
const char* query_type(Query kind);

// The compact JSON text of one query: {"type","action","timestamp","msgid","data":null}.
// Nothing for a kind above 6, a msgid that is not 1 to 64 identifier
// characters, or a timestamp (wall-clock milliseconds) without 13 digits.
std::optional<std::string> query(Query kind, std::uint64_t timestamp, std::string_view msgid);

// "anycubic/anycubicCloud/v1/printer/public/" + M + "/" + D + "/"
std::string report_prefix(std::string_view model_id, std::string_view device_id);
// "anycubic/anycubicCloud/v1/web/printer/" + M + "/" + D + "/"
std::string command_prefix(std::string_view model_id, std::string_view device_id);

// The report suffix of `topic` under `prefix`, or nothing when the topic is
// not a report topic of that prefix.
std::optional<std::string_view> report_suffix(std::string_view topic, std::string_view prefix);

// The trace forms, with "printer-device" in the device id's place.
std::string traced_report_topic(std::string_view model_id, std::string_view suffix);
std::string traced_command_topic(std::string_view model_id, std::string_view type);

}  // namespace tessaline::platform::anycubic
