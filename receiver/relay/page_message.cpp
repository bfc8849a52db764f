#include "receiver/relay/page_message.h"

namespace receiver {

std::optional<std::string> page_message_line(std::string json) {
  // The page's writer prints an object's text with no white space around
  // it; a date, a string or any other value starts with something else.
  if (json.size() >= max_page_message_bytes || json.size() < 2 || json.front() != '{' || json.back() != '}') {
    return std::nullopt;
  }
  json.push_back('\n');
  return json;
}

}  // namespace receiver
