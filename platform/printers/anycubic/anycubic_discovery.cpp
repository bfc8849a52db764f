/*
 * Recognises Anycubic printers on the network in two stages and records why each one was or was
 * not accepted. SSDP replies are parsed first, and AnycubicDiscoverySummary::observe keeps one
 * candidate per sender address and counts the rejected replies. A fetched info document is then
 * judged by discovery_anycubic_identity, while record_probe stores how the fetch ended on the
 * candidate. Both stages tie a printer to the address it answered from, and both can be reported
 * as JSON.
 */
#include "platform/printers/anycubic/anycubic_discovery.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/json/trace_json.h"
#include "core/model/printer_protocol.h"
#include "core/text/ascii_text.h"
#include "core/text/hex_text.h"
#include "platform/json/bounded_json.h"
#include "platform/json/json_read.h"
#include "platform/printers/anycubic/anycubic_bootstrap.h"
#include "platform/printers/anycubic/anycubic_info_fields.h"
#include "platform/printers/anycubic/anycubic_model_id.h"

namespace tessaline::platform {
namespace {

using anycubic::ipv4;
using anycubic::string_member;

constexpr std::size_t max_header_lines = 32;
constexpr std::size_t max_target_value = 192;
// Counts the raw item including the 10 bytes of "modelName=", which leaves 100 bytes of value
// before decoding.
constexpr std::size_t max_model_item = 110;
constexpr std::size_t info_limit = 8192;
constexpr std::size_t max_firmware = 64;
constexpr std::string_view search_target = "ac:3dprinter";

// The "/info" fields whose JSON types the verdict lists, in this order.
constexpr std::array<const char*, 10> verdict_fields{"modelId", "modelName", "deviceType", "firmwareVersion",
                                                     "version", "ctrlType",  "cn",         "usn",
                                                     "token",   "ctrlInfoUrl"};

constexpr std::string_view reply_blanks = " \t\r\n";

std::string_view trim_line(std::string_view text) { return core::trim_ascii(text, reply_blanks); }

// "ac:3dprinter", or "ac:3dprinter:" and a version of 1 to 5 digits without a
// leading zero, after an optional "urn:". Lower-cased already.
bool anycubic_target(std::string_view value) {
  if (value.substr(0, 4) == "urn:") value.remove_prefix(4);
  if (value.substr(0, search_target.size()) != search_target) return false;
  value.remove_prefix(search_target.size());
  if (value.empty()) return true;
  if (value.front() != ':') return false;
  value.remove_prefix(1);
  // "ac:3dprinter:12" is accepted; "ac:3dprinter:012" and "ac:3dprinter:123456" are not.
  return core::ascii_digits(value) && value.size() <= 5 && value.front() != '0';
}

// Upper-case letters are missing on purpose: the value has been lower-cased by the time it gets
// here.
bool device_character(char c) {
  return c == '-' || (c >= '0' && c <= '9') || c == ':' || c == '_' || (c >= 'a' && c <= 'z');
}

// "uuid:" DEVICE "::" TARGET. Lower-cased already.
bool anycubic_usn(std::string_view value) {
  constexpr std::string_view prefix = "uuid:";
  if (value.substr(0, prefix.size()) != prefix) return false;
  value.remove_prefix(prefix.size());
  // Single colons may appear inside the device part, so only the first double colon splits.
  // "uuid:ab:cd::ac:3dprinter" gives the device "ab:cd".
  const std::size_t separator = value.find("::");
  if (separator == 0 || separator == std::string_view::npos) return false;
  const std::string_view device = value.substr(0, separator);
  if (!std::all_of(device.begin(), device.end(), device_character)) return false;
  return anycubic_target(value.substr(separator + 2));
}

// Form decoding: "%" and two hexadecimal digits give that byte, "+" a blank.
bool decode_form(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%') {
      // Both digits must exist: "%4" is refused, while "%41" gives 4 * 16 + 1 = 65, the letter A.
      if (i + 2 >= text.size()) return false;
      const int high = core::hex_digit_value(text[i + 1]);
      const int low = core::hex_digit_value(text[i + 2]);
      if (high < 0 || low < 0) return false;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return true;
}

// The model label a location's query names in its first "modelName=" item.
const char* query_model(std::string_view query) {
  constexpr std::string_view key = "modelName=";
  const char* model = "";
  bool seen = false;
  std::size_t at = 0;
  // An empty query or a trailing '&' yields one last empty item, which matches nothing; end + 1
  // then passes the size and ends the loop.
  while (at <= query.size()) {
    const std::size_t end = std::min(query.find('&', at), query.size());
    const std::string_view item = query.substr(at, end - at);
    if (item.substr(0, key.size()) == key) {
      std::string decoded;
      // A second model item, an overlong one or a broken escape discards the label altogether,
      // even one already found. The scan therefore continues after a match.
      if (seen || item.size() > max_model_item || !decode_form(item.substr(key.size()), decoded)) return "";
      seen = true;
      // The label must outlive decoded, which dies with this iteration, because the pointer ends
      // up stored in a candidate.
      model = discovery_anycubic_model_label(decoded);
    }
    at = end + 1;
  }
  return model;
}

// One reply's location header.
struct Location {
  bool seen = false;
  bool matched = false;  // it named the sender's "/info" before anything refused it
  bool refused = false;
  const char* model = "";
};

// Folds one location header into the reply's Location. A refusal is sticky: no later header clears
// it. matched also stays set, so the caller can tell a spoiled printer address from an unrelated
// one.
void read_location(std::string_view value, std::string_view sender, bool want_model, Location& location) {
  const bool repeated = location.seen;
  location.seen = true;
  // Without a '?' this is npos, and the base is then the whole value.
  const std::size_t question = value.find('?');
  const std::string_view base = value.substr(0, question);
  // An exact comparison, so another host, port, path or letter case refuses the header.
  if (base != "http://" + std::string(sender) + ":18910/info") {
    location.refused = true;
    return;
  }
  location.matched = true;
  // Covers the query as well as the base, since the base comparison says nothing about what
  // follows the '?'.
  const bool unsafe = std::any_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '#' || byte <= 0x20 || byte == 0x7F;
  });
  if (repeated || unsafe) {
    location.refused = true;
    return;
  }
  if (want_model && question != std::string_view::npos) location.model = query_model(value.substr(question + 1));
}

const char* type_word(const cJSON* node) {
  // An absent member is a null pointer, which is kept apart from a JSON null below.
  if (node == nullptr) return "missing";
  if (cJSON_IsString(node)) return "string";
  if (cJSON_IsNumber(node)) return "number";
  if (cJSON_IsBool(node)) return "boolean";
  if (cJSON_IsNull(node)) return "null";
  if (cJSON_IsArray(node)) return "array";
  return "object";
}

// Builds the evidence text for an info document. It lists only the type of each field, never its
// value, so the token does not end up in the text. An allocation failure at any step gives an
// empty string.
std::string verdict(const cJSON* root, const char* reason, bool same_source) {
  const core::JsonTree object(cJSON_CreateObject());
  if (!object) return {};
  cJSON* o = object.get();
  if (cJSON_AddStringToObject(o, "recognition", "anycubic_info") == nullptr ||
      cJSON_AddStringToObject(o, "bootstrap_reason", reason) == nullptr ||
      cJSON_AddBoolToObject(o, "same_source_control_endpoint", same_source) == nullptr) {
    return {};
  }
  cJSON* types = cJSON_AddArrayToObject(o, "field_types");
  if (types == nullptr) return {};
  for (const char* field : verdict_fields) {
    cJSON* item = cJSON_CreateObject();
    if (item == nullptr) return {};
    // Attached before it is filled, so an early return frees it together with the parent object.
    cJSON_AddItemToArray(types, item);
    if (cJSON_AddStringToObject(item, "field", field) == nullptr ||
        cJSON_AddStringToObject(item, "type", type_word(member(root, field))) == nullptr) {
      return {};
    }
  }
  return core::print_compact_json(o);
}

}  // namespace

bool discovery_anycubic_ssdp_candidate(std::string_view reply, std::string_view sender, AnycubicSsdpEvidence* evidence) {
  if (evidence != nullptr) *evidence = AnycubicSsdpEvidence{};
  // sender is checked first because it is built into the URL that a location header must match.
  if (!ipv4(sender) || reply.size() > anycubic_ssdp_reply_limit || reply.find('\0') != std::string_view::npos) {
    return false;
  }
  const std::size_t first_end = reply.find('\n');
  // Something must follow the start line; a lone status line is no candidate.
  if (first_end == std::string_view::npos || first_end + 1 >= reply.size()) return false;
  const std::string_view first = trim_line(reply.substr(0, first_end));
  if (first != "NOTIFY * HTTP/1.1" && first != "HTTP/1.1 200 OK") return false;

  bool anycubic = false;
  Location location;
  std::size_t at = first_end + 1;
  std::size_t lines = 0;
  while (at < reply.size()) {
    // Tested before the next line is read, so after 32 headers any remaining byte refuses the
    // reply, even a closing blank line.
    if (lines == max_header_lines) return false;
    const std::size_t end = std::min(reply.find('\n', at), reply.size());
    const std::string_view line = trim_line(reply.substr(at, end - at));
    at = end + 1;
    // A blank line ends the headers; whatever follows is ignored.
    if (line.empty()) break;
    ++lines;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string name = core::ascii_lowered(trim_line(line.substr(0, colon)));
    // Split at the first colon only, so the colons of a URL or a target stay in the value.
    const std::string_view value = trim_line(line.substr(colon + 1));
    if (name == "location") {
      read_location(value, sender, evidence != nullptr, location);
    } else if (name == "st" || name == "nt" || name == "usn") {
      // An overlong target is skipped instead of refusing the reply, since another header may
      // still identify it.
      if (value.size() > max_target_value) continue;
      const std::string target = core::ascii_lowered(value);
      if (name == "usn" ? anycubic_usn(target) : anycubic_target(target)) anycubic = true;
    }
  }

  // Judged after the loop because headers come in any order. A refused location outweighs a good
  // target, and it is reported as a rejected location only if something else in the reply pointed
  // to an Anycubic printer.
  if (location.refused) {
    if (evidence != nullptr) evidence->location_rejected = anycubic || location.matched;
    return false;
  }
  // A location that was seen and not refused named the sender's own info address, which is enough
  // without any target header.
  if (!anycubic && !location.seen) return false;
  if (evidence != nullptr) evidence->model = location.model;
  return true;
}

bool AnycubicDiscoverySummary::observe(std::string_view reply, std::string_view sender) {
  AnycubicSsdpEvidence evidence;
  if (!discovery_anycubic_ssdp_candidate(reply, sender, &evidence)) {
    // Exactly one of the two counters goes up for each reply that is turned down.
    ++(evidence.location_rejected ? rejected_location : other_replies);
    return false;
  }
  for (AnycubicDiscoveryCandidate& candidate : candidates) {
    if (sender == candidate.address) {
      // A repeated reply adds no entry. It can only fill in a model that is still unknown; a known
      // one is never replaced.
      if ((candidate.model == nullptr || *candidate.model == '\0') && *evidence.model != '\0') {
        candidate.model = evidence.model;
      }
      return true;
    }
  }
  // The strict comparison leaves at least one byte of the array behind the text. When the list is
  // full the sender is not stored, yet the reply still counts as a candidate.
  if (candidates.size() < max_anycubic_candidates && sender.size() < sizeof(AnycubicDiscoveryCandidate::address)) {
    AnycubicDiscoveryCandidate candidate;
    std::memcpy(candidate.address, sender.data(), sender.size());
    candidate.model = *evidence.model != '\0' ? evidence.model : nullptr;
    candidates.push_back(candidate);
  }
  return true;
}

// Sets one outcome from the first condition that applies, so the order is the priority. A 404 that
// also carries a transport error is recorded as http_status, while a 200 that timed out is
// recorded as timeout.
void record_probe(AnycubicDiscoveryCandidate& candidate, const PrusaLinkHttpResponse& response, bool identified) {
  const std::uint32_t status = response.http_status;
  // Anything outside 100 to 599 becomes 0, meaning no status. The range also makes the narrowing
  // cast lossless.
  candidate.http_status = status >= 100 && status <= 599 ? static_cast<std::uint16_t>(status) : 0;
  if (identified) {
    candidate.outcome = anycubic_outcome::verified;
  } else if (candidate.http_status != 0 && candidate.http_status != 200) {
    candidate.outcome = anycubic_outcome::http_status;
  } else if (response.error == PrusaLinkError::Cancelled) {
    candidate.outcome = anycubic_outcome::probe_limit;
  } else if (response.error == PrusaLinkError::TimedOut) {
    candidate.outcome = anycubic_outcome::timeout;
  } else if (response.error != PrusaLinkError::None) {
    candidate.outcome = anycubic_outcome::transport_error;
  } else if (!response.content_encoding.empty() && response.content_encoding != "identity") {
    candidate.outcome = anycubic_outcome::unsupported_encoding;
  } else {
    // The body arrived complete and unencoded, but it did not describe a known printer.
    candidate.outcome = anycubic_outcome::identity_unrecognized;
  }
}

// Builds the report of one search as a tree, or an empty tree if any allocation fails. Fields
// without a value are left out: a candidate with no model or with status 0 lacks that member.
core::JsonTree anycubic_ssdp_json(const AnycubicDiscoverySummary& summary) {
  core::JsonTree object(cJSON_CreateObject());
  if (!object) return {};
  cJSON* o = object.get();
  if (cJSON_AddNumberToObject(o, "searches_sent", summary.searches_sent) == nullptr ||
      cJSON_AddNumberToObject(o, "rejected_location", summary.rejected_location) == nullptr ||
      cJSON_AddNumberToObject(o, "other_replies", summary.other_replies) == nullptr) {
    return {};
  }
  cJSON* list = cJSON_AddArrayToObject(o, "candidates");
  if (list == nullptr) return {};
  for (const AnycubicDiscoveryCandidate& candidate : summary.candidates) {
    cJSON* item = cJSON_CreateObject();
    if (item == nullptr) return {};
    cJSON_AddItemToArray(list, item);
    // The read is bounded by the array, and the copy supplies the terminator cJSON needs.
    const std::string address(candidate.address, strnlen(candidate.address, sizeof candidate.address));
    if (cJSON_AddStringToObject(item, "address", address.c_str()) == nullptr ||
        cJSON_AddStringToObject(item, "outcome", candidate.outcome) == nullptr) {
      return {};
    }
    if (candidate.model != nullptr && *candidate.model != '\0' &&
        cJSON_AddStringToObject(item, "model", candidate.model) == nullptr) {
      return {};
    }
    if (candidate.http_status != 0 && cJSON_AddNumberToObject(item, "http_status", candidate.http_status) == nullptr) {
      return {};
    }
  }
  return object;
}

// Decides first whether the document is a printer at all, then how far it can be used. A
// recognised printer is returned even when it is not eligible, with the reason in its evidence.
std::optional<PrinterDiscoveryIdentity> discovery_anycubic_identity(std::string_view body, std::string_view sender) {
  if (!ipv4(sender)) return std::nullopt;
  const bounded_json::Tree tree = bounded_json::parse(body, info_limit);
  if (!tree) return std::nullopt;
  const cJSON* root = tree.get();

  const std::string model_id = anycubic_model_id(root);
  const std::string_view model_name = string_member(root, "modelName");
  const std::string_view cn = string_member(root, "cn");
  const std::string_view token = string_member(root, "token");
  const std::string_view usn = string_member(root, "usn");
  const std::string_view control = string_member(root, "ctrlType");
  const std::string_view device_type = string_member(root, "deviceType");
  const std::string_view firmware = string_member(root, "firmwareVersion");
  const std::string_view version = string_member(root, "version");

  const bool id_valid = bounded_json::ascii_id(model_id, 16);
  const bool name_valid = anycubic::valid_model_name(model_name);
  const bool control_known = control == "lan" || control == "cloud";
  const bool fdm = device_type == "fdm";
  const bool usn_valid = anycubic::valid_usn(usn);
  const bool described = id_valid && name_valid && control_known;
  // A filament printer passes with either a valid usn or a full description (id, name and control
  // mode); any other device type needs the full description. So "fdm" with a good usn but no
  // control mode is still recognised.
  if (fdm ? !(usn_valid || described) : !described) return std::nullopt;

  PrinterDiscoveryIdentity identity;
  identity.protocol = core::PrinterProtocol::anycubic_kobra_signed;
  // Needs only a valid model id, so a printer can be supported without being eligible, for example
  // in cloud mode.
  identity.supported = id_valid;
  // From here on an invalid field does not refuse the printer: the model gets a default name, and
  // the others are simply not filled in.
  identity.model = name_valid ? std::string(model_name) : std::string(anycubic::default_model_name);
  if (name_valid) identity.advertised_model = model_name;
  if (id_valid) identity.model_id = model_id;
  if (bounded_json::ascii_id(cn, 64)) identity.serial = cn;
  if (firmware.size() <= max_firmware) identity.firmware_version = firmware;
  // Used when firmwareVersion is absent, empty or longer than 64 bytes.
  if (identity.firmware_version.empty() && version.size() <= max_firmware) identity.firmware_version = version;
  if (control_known) identity.control_mode = control;

  // Worked out even if an earlier check decides the reason, because the evidence reports it
  // separately.
  const bool same_source = string_member(root, "ctrlInfoUrl") == anycubic::control_url(sender);
  // The first failing check names the reason. This default survives only when the control mode is
  // neither "lan" nor "cloud", which the test above lets through only for an fdm printer with a
  // valid usn.
  const char* reason = "unknown_control_mode";
  if (!id_valid) {
    reason = "invalid_model_id";
  } else if (!fdm) {
    reason = "invalid_device_type";
  } else if (control == "lan") {
    if (identity.serial.empty()) {
      reason = "invalid_serial";
    } else if (!usn_valid) {
      reason = "invalid_usn";
    } else if (!anycubic::valid_token(token)) {
      reason = "invalid_token";
    } else if (!same_source) {
      reason = "unsafe_control_endpoint";
    } else {
      // Reaching this takes the same conditions that anycubic::identity sets for the document, so
      // the two have to change together.
      reason = "eligible";
    }
  } else if (control == "cloud") {
    reason = "lan_mode_disabled";
  }
  // Derived from the reason, so the flag and the evidence cannot disagree.
  identity.eligible = std::strcmp(reason, "eligible") == 0;
  identity.evidence = verdict(root, reason, same_source);
  // Evidence is mandatory: if building it failed, the printer is dropped rather than returned
  // unexplained.
  if (identity.evidence.empty()) return std::nullopt;
  return identity;
}

}  // namespace tessaline::platform
