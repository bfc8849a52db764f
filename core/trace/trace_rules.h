#pragma once
// What one printer family asks of the trace beyond its common conventions.
// The trace session carries the rules of the connection's family; the sink
// and the transport recorders apply them, so neither knows any family. The
// default rules are the common conventions: a family that needs nothing else
// leaves every member as it is.
//
// The rules are plain views: whatever they point at (a family's constant
// tables) must outlive every trace session that carries them.
#include <cstdint>
#include <span>
#include <string_view>

namespace tessaline::core {

// An HTTP exchange left out of the trace, because its reply is printer
// configuration: the URL after the endpoint's origin must equal `path`, and
// the endpoint's port must be `port` (0: any port).
struct UntracedPath {
  std::string_view path;
  std::uint16_t port = 0;
};

// A message id a printer answers under another path than the request's.
struct ResponsePath {
  std::string_view request;
  std::string_view response;
};

// The aliases that stand in for the printer's serial and network identity.
struct TraceIdentityAliases {
  std::string_view serial = "printer-serial";
  std::string_view network_identity = "printer-identity";
};

// Where a wire message's id is looked for: in the first of these members that
// is an object (else in the document itself), under the first of these keys
// that holds an id.
inline constexpr std::string_view common_message_members[] = {"print", "pushing", "info", "Data"};
inline constexpr std::string_view common_message_id_keys[] = {"sequence_id", "RequestID", "id",
                                                              "request_id", "msgid"};

struct TraceRules {
  // HTTP exchanges that are never recorded.
  std::span<const UntracedPath> untraced_paths = {};
  // Member names (normalised: ASCII letters lower-cased, and digits) whose
  // values identify the printer or its user, beyond the common ones.
  std::span<const std::string_view> identity_keys = {};
  // The family signs its payloads with a value carried in "data" (or in
  // "data"."info"): all of it is a secret.
  bool redact_signed_data = false;
  // Message topics that name the device: after one of these prefixes come a
  // model segment and a device segment, and the device must reach the trace
  // only as an alias.
  std::span<const std::string_view> device_topic_prefixes = {};
  std::span<const std::string_view> message_members = common_message_members;
  std::span<const std::string_view> message_id_keys = common_message_id_keys;
  std::span<const ResponsePath> response_paths = {};
  TraceIdentityAliases aliases = {};
};

}  // namespace tessaline::core
