/*
 * Builds the MQTT topics and query payloads for an Anycubic printer and recognises its report
 * topics. A Query value is an index into one word table, which gives both the payload's type and
 * its action. Topics share one joining function, and the traced forms put a fixed word where the
 * device id would be.
 */
#include "platform/printers/anycubic/anycubic_queries.h"

#include <algorithm>

#include "platform/json/bounded_json.h"

namespace tessaline::platform::anycubic {
namespace {

constexpr std::string_view report_root = "anycubic/anycubicCloud/v1/printer/public/";
constexpr std::string_view command_root = "anycubic/anycubicCloud/v1/web/printer/";
constexpr std::uint64_t min_timestamp = 1000000000000ULL;
constexpr std::uint64_t max_timestamp = 9999999999999ULL;
constexpr std::size_t max_msgid = 64;

struct Words {
  const char* type;
  const char* action;
};

// Indexed by the numeric value of Query, so the order must follow that enum.
constexpr std::array<Words, 7> words{{{"info", "query"},
                                      {"tempature", "query"},
                                      {"fan", "query"},
                                      {"peripherie", "query"},
                                      {"multiColorBox", "getInfo"},
                                      {"light", "query"},
                                      {"video", "startCapture"}}};

std::string joined(std::string_view root, std::string_view model_id, std::string_view device,
                   std::string_view rest) {
  std::string topic;
  // The 2 is for the two slashes added below. An empty rest leaves the topic ending in "/", which
  // makes it a prefix.
  topic.reserve(root.size() + model_id.size() + device.size() + rest.size() + 2);
  topic.append(root).append(model_id).append("/").append(device).append("/").append(rest);
  return topic;
}

}  // namespace

const char* query_type(Query kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < words.size() ? words[index].type : nullptr;
}

std::optional<std::string> query(Query kind, std::uint64_t timestamp, std::string_view msgid) {
  const auto index = static_cast<std::size_t>(kind);
  // All inputs are checked before any text is built, since the msgid goes between quotes
  // unescaped.
  if (index >= words.size() || !bounded_json::ascii_id(msgid, max_msgid) || timestamp < min_timestamp ||
      timestamp > max_timestamp) {
    return std::nullopt;
  }
  // Every piece is a fixed word or identifier characters: nothing to escape.
  std::string text = R"({"type":")";
  text.append(words[index].type)
      .append(R"(","action":")")
      .append(words[index].action)
      .append(R"(","timestamp":)")
      .append(std::to_string(timestamp))
      .append(R"(,"msgid":")")
      .append(msgid)
      .append(R"(","data":null})");
  return text;
}

std::string report_prefix(std::string_view model_id, std::string_view device_id) {
  return joined(report_root, model_id, device_id, {});
}

std::string command_prefix(std::string_view model_id, std::string_view device_id) {
  return joined(command_root, model_id, device_id, {});
}

std::optional<std::string_view> report_suffix(std::string_view topic, std::string_view prefix) {
  // A topic equal to the prefix has no suffix and gives nothing.
  if (topic.size() <= prefix.size() || topic.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view rest = topic.substr(prefix.size());
  const auto found = std::find(report_suffixes.begin(), report_suffixes.end(), rest);
  if (found == report_suffixes.end()) return std::nullopt;
  // Returns the table's own static text rather than a view into the topic, so the result may
  // outlive the topic.
  return *found;
}

std::string traced_report_topic(std::string_view model_id, std::string_view suffix) {
  return joined(report_root, model_id, traced_device, suffix);
}

std::string traced_command_topic(std::string_view model_id, std::string_view type) {
  return joined(command_root, model_id, traced_device, type);
}

}  // namespace tessaline::platform::anycubic
