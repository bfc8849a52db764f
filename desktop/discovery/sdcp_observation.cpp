/*
 * Reduces received messages to small JSON samples and joins them into one evidence text. A message
 * passes size, capacity and shape checks, then its identifiers go through the descriptor builder,
 * while names and versions are copied in clear only if they match a known form. The alias table
 * belongs to the object and is not reset between samples, so one object must see all messages of a
 * probe for their numbers to be comparable. Building the final text copies the samples and leaves
 * the object unchanged.
 */
#include "desktop/discovery/sdcp_observation.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/json/trace_json.h"
#include "core/text/ascii_text.h"
#include "core/text/hex_text.h"
#include "platform/json/json_read.h"
#include "platform/printers/sdcp/sdcp_message.h"

namespace desktop {
namespace {

using tessaline::core::JsonTree;
using tessaline::platform::member;

constexpr std::size_t max_message_bytes = 65536;
constexpr std::size_t max_version_bytes = 32;

// Model and brand words that name a product line, not a printer: safe to
// show in clear once lower-cased without blanks and hyphens.
constexpr std::array<std::string_view, 14> product_words{
    "gktwo",  "gk3",           "gk3ultra",        "gk3pro",
    "s10",    "jxss10",        "jxs",             "uniformation",
    "elegoo", "centauricarbon", "centauricarbon2", "elegoocentauricarbon",
    "saturn4ultra", "mars5ultra"};

// "object" is the fallback for whatever the tests above did not match, so a new type needs its own
// test before it.
const char* type_word(const cJSON* value) {
  if (cJSON_IsString(value)) return "string";
  if (cJSON_IsNumber(value)) return "number";
  if (cJSON_IsNull(value)) return "null";
  if (cJSON_IsBool(value)) return "boolean";
  if (cJSON_IsArray(value)) return "array";
  return "object";
}

// Both the member's name and the value's form must fit. For FirmwareVersion, "V1.2.3" passes,
// while "1.2.3-beta" fails on its letters and "123" for want of a dot; such values are described
// instead of shown.
bool version_text(std::string_view name, std::string_view value) {
  if (name.size() < 7 || name.substr(name.size() - 7) != "Version") return false;
  if (value.size() > max_version_bytes || value.find('.') == std::string_view::npos) return false;
  return std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'V' || c == 'v';
  });
}

// The whole normalised value must equal an entry: "Centauri Carbon 2" becomes "centauricarbon2"
// and matches, but the same words with an owner's name added do not. Entries in the table must
// therefore be lower case, without blanks or hyphens.
bool product_word(std::string_view value) {
  std::string word;
  for (const char c : value) {
    if (c == ' ' || c == '\t' || c == '-') continue;
    word += tessaline::core::ascii_lower(c);
  }
  return std::find(product_words.begin(), product_words.end(), word) != product_words.end();
}

}  // namespace

// The slash after the word is part of the prefix, so "sdcp/status/x" is a status topic and
// "sdcp/statusx" is "other".
std::string SdcpObservation::kind(std::string_view topic) {
  for (const std::string_view word : {"attributes", "status", "response"}) {
    const std::string prefix = "sdcp/" + std::string(word) + "/";
    if (topic.substr(0, prefix.size()) == prefix) return std::string(word);
  }
  return "other";
}

// Builds a lookup key from type and content and publishes only the key's position in aliases_. The
// key itself holds the identifier in clear and must stay inside the object.
void SdcpObservation::id(cJSON* parent, const char* name, const cJSON* value) {
  if (value == nullptr) return;
  cJSON* descriptor = cJSON_AddObjectToObject(parent, name);
  if (descriptor == nullptr) return;
  cJSON_AddStringToObject(descriptor, "type", type_word(value));
  // The type leads the key so that the string "5" and the number 5 get different aliases.
  std::string key = type_word(value);
  key += ':';
  if (cJSON_IsString(value) && value->valuestring != nullptr) {
    const std::string_view text = value->valuestring;
    // The emptiness test is needed because all_of is true for an empty range, which would make an
    // empty string count as hex.
    const bool hex = !text.empty() && std::all_of(text.begin(), text.end(), tessaline::core::hex_digit);
    cJSON_AddNumberToObject(descriptor, "length", static_cast<double>(text.size()));
    cJSON_AddStringToObject(descriptor, "format", text.empty() ? "empty" : hex ? "hex" : "text");
    if (hex) {
      cJSON_AddBoolToObject(descriptor, "all_zero", std::all_of(text.begin(), text.end(), [](char c) { return c == '0'; }));
      // Hex is compared without regard to case: "AB12" and "ab12" share one alias. Other text
      // keeps its case and stays distinct.
      key += tessaline::core::ascii_lowered(text);
    } else {
      key += text;
    }
  } else if (cJSON_IsNumber(value)) {
    // Only 0 and -1 are written out; any other number shows through its alias alone.
    if (value->valuedouble == 0.0 || value->valuedouble == -1.0) {
      cJSON_AddNumberToObject(descriptor, "sentinel", value->valuedouble);
    }
    key += tessaline::core::print_compact_json(value);
  } else {
    // Null, boolean, array and object values keep just their type and take no alias.
    return;
  }
  auto known = std::find(aliases_.begin(), aliases_.end(), key);
  // insert returns an iterator into the vector as it is after any reallocation, so the subtraction
  // below holds for new and known keys alike.
  if (known == aliases_.end()) known = aliases_.insert(aliases_.end(), std::move(key));
  // Aliases count from 1 in order of first appearance: the first identifier gets 1, the next
  // different one 2, and a repeat of the first gets 1 again.
  cJSON_AddNumberToObject(descriptor, "alias", static_cast<double>(known - aliases_.begin() + 1));
}

void SdcpObservation::sample(std::string_view message, bool rejected) {
  if (message.empty() || message.size() > max_message_bytes) return;
  // Checked before parsing, so ordinary messages cost nothing once the list is full. A rejected
  // one goes on and makes room for itself at the end.
  if (!rejected && samples_.size() >= max_samples) return;
  // A length-prefixed message is described by the JSON behind its prefix.
  const std::string_view json = tessaline::platform::sdcp::message_json(message).value_or(message);
  const JsonTree root(cJSON_ParseWithLength(json.data(), json.size()));
  // Also covers text that did not parse, where the root is null.
  if (!cJSON_IsObject(root.get())) return;

  const cJSON* data = member(root.get(), "Data");
  const cJSON* attributes = member(root.get(), "Attributes");
  // Attributes and Status may sit at the root or inside Data; the root wins when both are present.
  if (attributes == nullptr) attributes = member(data, "Attributes");
  const cJSON* status = member(root.get(), "Status");
  if (status == nullptr) status = member(data, "Status");
  const cJSON* root_topic = member(root.get(), "Topic");
  const cJSON* data_topic = member(data, "Topic");
  const auto topic_kind = [](const cJSON* topic) {
    return kind(cJSON_IsString(topic) && topic->valuestring != nullptr ? topic->valuestring : "");
  };

  // Accepts a message without a usable topic if it names a machine and also carries a protocol
  // version or a mainboard id.
  const bool names_printer =
      cJSON_IsString(member(attributes, "MachineName")) &&
      (member(attributes, "ProtocolVersion") != nullptr || member(attributes, "MainboardID") != nullptr ||
       member(data, "MainboardID") != nullptr);
  const bool sdcp_topic = topic_kind(root_topic) != "other" || topic_kind(data_topic) != "other";
  const bool carries_sdcp = cJSON_IsObject(status) || cJSON_IsObject(attributes) || member(data, "Cmd") != nullptr;
  // A topic alone is not enough, and neither is a payload alone: without the printer's name both
  // must be there.
  if (!names_printer && !(sdcp_topic && carries_sdcp)) return;

  JsonTree sample(cJSON_CreateObject());
  if (!sample) return;
  cJSON* out = sample.get();
  // Attributes take precedence, so a message with both members is labelled "attributes".
  cJSON_AddStringToObject(out, "message", attributes != nullptr ? "attributes" : status != nullptr ? "status" : "response");
  cJSON_AddBoolToObject(out, "rejected", rejected);
  id(out, "Id", member(root.get(), "Id"));
  id(out, "root_MainboardID", member(root.get(), "MainboardID"));
  id(out, "data_MainboardID", member(data, "MainboardID"));
  id(out, "attributes_MainboardID", member(attributes, "MainboardID"));
  id(out, "status_MainboardID", member(status, "MainboardID"));
  for (const auto& [name, topic] : {std::pair<const char*, const cJSON*>{"root_Topic", root_topic},
                                    std::pair<const char*, const cJSON*>{"data_Topic", data_topic}}) {
    if (topic == nullptr) continue;
    cJSON* described = cJSON_AddObjectToObject(out, name);
    if (described == nullptr) continue;
    cJSON_AddStringToObject(described, "kind", topic_kind(topic).c_str());
    const std::string_view text = cJSON_IsString(topic) && topic->valuestring != nullptr ? topic->valuestring : "";
    const std::size_t slash = text.rfind('/');
    if (slash == std::string_view::npos) {
      // Reached for a topic that is not a string as well as for one without a slash.
      id(described, "value", topic);
      continue;
    }
    // The part after the last slash is wrapped as a JSON string so that it gets the same key as a
    // mainboard id. For "sdcp/status/ab12" the suffix "ab12" shares its alias with a MainboardID
    // of "AB12".
    const JsonTree suffix(cJSON_CreateString(std::string(text.substr(slash + 1)).c_str()));
    id(described, "suffix", suffix.get());
  }
  for (const char* name : {"MachineName", "BrandName", "FirmwareVersion", "ProtocolVersion"}) {
    const cJSON* value = member(attributes, name);
    if (!cJSON_IsString(value) || value->valuestring == nullptr || value->valuestring[0] == '\0') continue;
    const std::string_view text = value->valuestring;
    if (version_text(name, text) || product_word(text)) {
      cJSON_AddStringToObject(out, name, value->valuestring);
    } else {
      id(out, name, value);
    }
  }
  // Evicting only now means that a rejected message which failed a check above does not cost a
  // held sample.
  if (samples_.size() >= max_samples) samples_.pop_back();
  samples_.push_back(std::move(sample));
}

std::string SdcpObservation::finish(const char* outcome) const {
  if (samples_.empty()) return {};
  JsonTree evidence(cJSON_CreateObject());
  if (!evidence) return {};
  cJSON_AddStringToObject(evidence.get(), "transport", "websocket");
  cJSON_AddStringToObject(evidence.get(), "outcome", outcome);
  cJSON* list = cJSON_AddArrayToObject(evidence.get(), "samples");
  if (list == nullptr) return {};
  for (const JsonTree& sample : samples_) {
    // The list takes ownership of what is added, while samples_ must keep its own trees, hence a
    // deep copy.
    cJSON* copy = cJSON_Duplicate(sample.get(), true);
    if (copy == nullptr || !cJSON_AddItemToArray(list, copy)) {
      // The list did not take the copy, so it is released here; deleting null does nothing.
      cJSON_Delete(copy);
      return {};
    }
  }
  return tessaline::core::print_compact_json(evidence.get());
}

}  // namespace desktop
