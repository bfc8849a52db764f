#include "receiver/relay/command_line.h"

#include <optional>

#include "app/message/message.h"

namespace receiver {

bool accept_command(std::string_view line) {
  if (line.size() > max_command_bytes) return false;
  // The bridge message's strict reading: UTF-8, JSON grammar, an object at
  // the top, no name twice (the page's JSON.parse would keep the last one,
  // so a repeated name could hide a second "type").
  const app::Message message = app::parse_message(line);
  const std::optional<std::string_view> type = message.type();
  return type && (*type == "start" || *type == "answer");
}

}  // namespace receiver
