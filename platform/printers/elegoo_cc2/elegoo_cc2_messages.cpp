/*
 * Checks two small replies, each parsed under its own size limit and compared through
 * length-capped text members; a payload that does not parse counts as a no.
 */
#include "platform/printers/elegoo_cc2/elegoo_cc2_messages.h"

#include "platform/json/bounded_json.h"
#include "platform/json/json_read.h"

namespace tessaline::platform {

bool elegoo_cc2_registration_accepted(std::string_view payload, std::string_view client_id,
                                      bool& too_many_clients) {
  too_many_clients = false;
  const bounded_json::Tree root = bounded_json::parse(payload, elegoo_cc2_registration_limit);
  if (!root) return false;
  if (text(member(root.get(), "client_id"), 48) != client_id) return false;
  const std::string error = text(member(root.get(), "error"), 128);
  // Reached only once the client id matched, so a refusal meant for another client leaves the flag
  // false.
  too_many_clients = error.find("too many clients") != std::string::npos;
  return error == "ok";
}

bool elegoo_cc2_pong(std::string_view payload) {
  const bounded_json::Tree root = bounded_json::parse(payload, elegoo_cc2_pong_limit);
  return root && text(member(root.get(), "type"), 8) == "PONG";
}

}  // namespace tessaline::platform
