// The camera facts the session records from an SDCP printer's Attributes.
// The first byte picks the port and how numbers are spelled; the rest is the
// value a printer sends as "Attributes", such as
// {"CameraStatus":1,"Capabilities":["VIDEO_STREAM"]}.
//
// The target writes the messages around that value itself, so it knows what
// each one says, and checks that:
// - the observation is the same however the message is written: the value at
//   the root or inside "Data", among unrelated members, other whitespace, its
//   members and capabilities in another order, numbers spelled 1, 1.0, 1E+0
//   or 0.1e1, capital letters escaped, unrelated members added to it;
// - an "Attributes" at the root is the one read even when "Data" has one;
// - a message padded to 64 KiB gives the same observation, one byte more none;
// - an Attributes object always gives an observation, anything else none;
// - each fact reported is one the printer stated (that member, that value,
//   within the fact's range), a plainly stated fact is never left out, and
//   the port is the one given;
// - the verdict word is the one word the target's own verdict table gives for
//   the four facts the observation reports (camera status, video stream
//   capability, connected and maximum streams): the first row that matches;
// - on any text (the value is also taken as a whole message): no crash, and
//   the observation stays short.
#include <cjson/cJSON.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json_tree.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/json_checks.h"
#include "platform/printers/sdcp/sdcp_camera_observation.h"

namespace {

using tessaline::core::JsonTree;

constexpr std::array<std::uint16_t, 4> ports{3030, 0, 65535, 80};
// Fixed words and at most four whole numbers.
constexpr std::size_t max_observation_bytes = 320;
constexpr std::size_t max_message_bytes = 65536;
// Room enough for the value written as it came with other members around it.
constexpr std::size_t max_value_bytes = 8192;

std::string observe(std::string_view message, std::uint16_t port) {
  std::string observation = tessaline::platform::sdcp_camera_observation(message, port);
  FUZZ_CHECK(observation.size() <= max_observation_bytes);
  return observation;
}

// How the rewritten value spells a whole number: 1, 1.0, 1E+0, 0.1e1.
enum class Spelling { plain, point, exponent, scaled };

struct Style {
  bool spaced = false;    // whitespace after every structural character
  bool reversed = false;  // members and array elements in reverse order
  bool escaped = false;   // capital letters as \u00XX
  bool extra = false;     // unrelated members around the value's own
  Spelling numbers = Spelling::plain;
};

void write_string(std::string& out, const char* text, bool escaped) {
  out += '"';
  for (const char* at = text; *at != '\0'; ++at) {
    const auto byte = static_cast<unsigned char>(*at);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += *at;
    } else if (byte < 0x20 || (escaped && byte >= 'A' && byte <= 'Z')) {
      std::array<char, 8> code{};
      std::snprintf(code.data(), code.size(), "\\u%04x", byte);
      out += code.data();
    } else {
      out += *at;
    }
  }
  out += '"';
}

void write_number(std::string& out, double value, Spelling spelling) {
  // An overflowing literal reads as infinity; written again it must overflow too.
  if (std::isinf(value)) {
    out += value < 0 ? "-1e999" : "1e999";
    return;
  }
  std::array<char, 40> text{};
  if (std::fabs(value) >= 1e15 || std::trunc(value) != value) {
    std::snprintf(text.data(), text.size(), "%.17g", value);  // reads back exactly
    out += text.data();
    return;
  }
  std::snprintf(text.data(), text.size(), "%.0f", std::fabs(value));
  const std::string digits = text.data();
  if (std::signbit(value)) out += '-';
  switch (spelling) {
    case Spelling::plain:
      out += digits;
      break;
    case Spelling::point:
      out += digits + ".0";
      break;
    case Spelling::exponent:
      out += digits + "E+0";
      break;
    case Spelling::scaled:
      out += "0." + digits + "e" + std::to_string(digits.size());
      break;
  }
}

void write_value(std::string& out, const cJSON* node, const Style& style, bool top);

// Near the facts' names, but none of them.
constexpr std::array<std::string_view, 2> extra_before{R"("MainboardID":"0123456789abcdef")",
                                                       R"("Camera":{"CameraStatus":0,"NumberOfVideoStreamConnected":3})"};
constexpr std::array<std::string_view, 3> extra_after{R"("camerastatus":0)", R"("VideoCapabilities":["VIDEO_STREAM"])",
                                                      R"("MaximumVideoStreamAllowed ":6)"};

void write_container(std::string& out, const cJSON* node, const Style& style, bool top) {
  const bool object = cJSON_IsObject(node);
  const bool extra = object && top && style.extra;
  const std::string_view gap = style.spaced ? "\n\t " : "";
  std::vector<const cJSON*> items;
  for (const cJSON* item = node->child; item != nullptr; item = item->next) items.push_back(item);
  if (style.reversed) std::reverse(items.begin(), items.end());
  bool first = true;
  const auto separate = [&] {
    out += gap;
    if (!first) out += ',';
    out += gap;
    first = false;
  };
  out += object ? '{' : '[';
  if (extra) {
    for (const std::string_view member : extra_before) {
      separate();
      out += member;
    }
  }
  for (const cJSON* item : items) {
    separate();
    if (object) {
      write_string(out, item->string, style.escaped);
      out += gap;
      out += ':';
      out += gap;
    }
    write_value(out, item, style, false);
  }
  if (extra) {
    for (const std::string_view member : extra_after) {
      separate();
      out += member;
    }
  }
  out += gap;
  out += object ? '}' : ']';
}

void write_value(std::string& out, const cJSON* node, const Style& style, bool top) {
  if (cJSON_IsObject(node) || cJSON_IsArray(node)) {
    write_container(out, node, style, top);
  } else if (cJSON_IsString(node)) {
    write_string(out, node->valuestring, style.escaped);
  } else if (cJSON_IsNumber(node)) {
    write_number(out, node->valuedouble, style.numbers);
  } else if (cJSON_IsTrue(node)) {
    out += "true";
  } else if (cJSON_IsFalse(node)) {
    out += "false";
  } else {
    out += "null";
  }
}

std::string rewritten(const cJSON* value, const Style& style) {
  std::string out;
  write_value(out, value, style, true);
  return out;
}

// The observation's number member, when it has one.
std::optional<double> fact(const cJSON* observation, const char* name) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(observation, name);
  if (item == nullptr) return std::nullopt;
  FUZZ_CHECK(cJSON_IsNumber(item));
  return item->valuedouble;
}

bool named(const cJSON* item, const char* name) {
  return item->string != nullptr && std::strcmp(item->string, name) == 0;
}

// Some member `name` of the printer's object is a number of this value.
bool stated(const cJSON* attributes, const char* name, double value) {
  for (const cJSON* item = attributes->child; item != nullptr; item = item->next) {
    if (named(item, name) && cJSON_IsNumber(item) && item->valuedouble == value) return true;
  }
  return false;
}

bool lists_video_stream(const cJSON* list) {
  for (const cJSON* item = list->child; item != nullptr; item = item->next) {
    if (cJSON_IsString(item) && std::strcmp(item->valuestring, "VIDEO_STREAM") == 0) return true;
  }
  return false;
}

// Some "Capabilities" list of the printer's object holds "VIDEO_STREAM", or
// lacks it.
bool stated_capability(const cJSON* attributes, bool video_stream) {
  for (const cJSON* item = attributes->child; item != nullptr; item = item->next) {
    if (named(item, "Capabilities") && cJSON_IsArray(item) && lists_video_stream(item) == video_stream) return true;
  }
  return false;
}

// A list of capability names, none of them empty.
bool plain_capabilities(const cJSON* list) {
  if (!cJSON_IsArray(list)) return false;
  for (const cJSON* item = list->child; item != nullptr; item = item->next) {
    if (!cJSON_IsString(item) || item->valuestring[0] == '\0') return false;
  }
  return true;
}

// A count no printer could mean otherwise.
bool plain_count(const cJSON* item) {
  return cJSON_IsNumber(item) && item->valuedouble >= 0 && item->valuedouble <= 65535 &&
         std::trunc(item->valuedouble) == item->valuedouble;
}

bool whole(std::optional<double> value) { return value && *value >= 0 && std::trunc(*value) == *value; }

// The verdict word for the facts as the observation reports them (absent: not
// reported, or no capability determined). The first row that holds decides;
// later rows often hold too (camera status 1 and a stream count, say).
std::string_view verdict_for(std::optional<double> camera, std::optional<double> capability,
                             std::optional<double> connected, std::optional<double> maximum) {
  struct Row {
    bool holds;
    std::string_view word;
  };
  const std::array<Row, 6> table{{
      {camera == 0.0, "camera_disconnected"},
      {capability == 1.0, "video_stream_advertised"},
      {capability == 0.0, "video_stream_not_advertised"},
      {camera == 1.0, "camera_connected"},
      {!connected && !maximum, "camera_attributes_unreported"},
      {true, "stream_limits_reported"},
  }};
  return std::find_if(table.begin(), table.end(), [](const Row& row) { return row.holds; })->word;
}

// The observation against the printer's object it came from. `unambiguous`:
// no object in it repeats a member name.
void check_facts(const std::string& observation, const cJSON* attributes, bool unambiguous, std::uint16_t port) {
  const JsonTree tree(cJSON_Parse(observation.c_str()));
  FUZZ_CHECK(cJSON_IsObject(tree.get()));
  const cJSON* out = tree.get();
  FUZZ_CHECK(fact(out, "port") == port);

  const std::optional<double> camera = fact(out, "camera_status");
  const std::optional<double> capability = fact(out, "video_stream_capability");
  const std::optional<double> connected = fact(out, "connected_streams");
  const std::optional<double> maximum = fact(out, "maximum_streams");

  // Only what the printer said, within each fact's range.
  if (camera) FUZZ_CHECK((*camera == 0 || *camera == 1) && stated(attributes, "CameraStatus", *camera));
  if (connected) FUZZ_CHECK(whole(connected) && stated(attributes, "NumberOfVideoStreamConnected", *connected));
  if (maximum) FUZZ_CHECK(whole(maximum) && stated(attributes, "MaximumVideoStreamAllowed", *maximum));
  if (capability) FUZZ_CHECK((*capability == 0 || *capability == 1) && stated_capability(attributes, *capability == 1));

  // What the printer plainly said is never left out.
  if (unambiguous) {
    const cJSON* status = cJSON_GetObjectItemCaseSensitive(attributes, "CameraStatus");
    if (cJSON_IsNumber(status) && (status->valuedouble == 0 || status->valuedouble == 1)) {
      FUZZ_CHECK(camera == status->valuedouble);
    }
    for (const auto& [name, count] : {std::pair{"NumberOfVideoStreamConnected", connected},
                                      std::pair{"MaximumVideoStreamAllowed", maximum}}) {
      const cJSON* item = cJSON_GetObjectItemCaseSensitive(attributes, name);
      if (plain_count(item)) FUZZ_CHECK(count == item->valuedouble);
    }
    const cJSON* list = cJSON_GetObjectItemCaseSensitive(attributes, "Capabilities");
    if (plain_capabilities(list)) FUZZ_CHECK(capability == (lists_video_stream(list) ? 1 : 0));
  }

  // Exactly one word: one that is merely true of the facts would let rows of
  // the table swap places unnoticed.
  const cJSON* result = cJSON_GetObjectItemCaseSensitive(out, "result");
  FUZZ_CHECK(cJSON_IsString(result));
  FUZZ_CHECK(std::string_view(result->valuestring) == verdict_for(camera, capability, connected, maximum));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Selected input = fuzz::select_first(fuzz::input_text(data, size));
  const std::uint16_t port = ports[input.choice % ports.size()];
  constexpr std::array<Spelling, 4> spellings{Spelling::plain, Spelling::point, Spelling::exponent, Spelling::scaled};
  const std::size_t spelling = input.choice / ports.size() % spellings.size();
  const std::string_view value = input.rest;

  observe(value, port);
  const std::string message = std::string(R"({"Attributes":)") + std::string(value) + "}";
  const std::string expected = observe(message, port);

  // The messages below say the same only when the value is one JSON value
  // (not a piece of one that would join the text around it), fits inside
  // two more levels of nesting, and stays within the message limit.
  if (value.size() > max_value_bytes) return 0;
  const char* end = nullptr;
  const JsonTree root(cJSON_ParseWithLengthOpts(message.data(), message.size(), &end, 0));
  if (!cJSON_IsObject(root.get()) || end != message.data() + message.size()) return 0;
  const cJSON* attributes = root->child;
  if (attributes == nullptr || attributes->next != nullptr || !named(attributes, "Attributes")) return 0;
  const fuzz::TreeShape shape = fuzz::shape_of(root.get());
  if (shape.depth + 2 >= CJSON_NESTING_LIMIT) return 0;

  FUZZ_CHECK(expected.empty() == !cJSON_IsObject(attributes));

  const std::string in_data =
      "\r\n {\"Id\": \"9D4C2B1A\",\t\"Data\": {\"Cmd\": 1, \"Attributes\": " + std::string(value) +
      " ,\n\"MainboardID\": \"0123456789abcdef\"}, \"Topic\": \"sdcp/attributes/0123456789abcdef\"}\n";
  FUZZ_CHECK(observe(in_data, port) == expected);
  const std::string shadowing =
      R"({"Data":{"Attributes":{"CameraStatus":0,"NumberOfVideoStreamConnected":7,"MaximumVideoStreamAllowed":9}},)"
      R"("Attributes":)" +
      std::string(value) + "}";
  FUZZ_CHECK(observe(shadowing, port) == expected);

  // Escapes and spelled-out numbers can make a value several times longer:
  // a rewritten message over the limit is not the same message any more.
  const auto same = [&](const std::string& rewritten_message) {
    if (rewritten_message.size() <= max_message_bytes) FUZZ_CHECK(observe(rewritten_message, port) == expected);
  };
  // Names repeated in one object have no one meaning: keep their order then.
  const Style loose{.spaced = true, .reversed = shape.unique_names, .escaped = false, .extra = true,
                    .numbers = spellings[spelling]};
  same(R"({"Topic":"sdcp/attributes/x","Attributes":)" + rewritten(attributes, loose) + "}");
  const Style escaped{.spaced = false, .reversed = false, .escaped = true, .extra = false,
                      .numbers = spellings[(spelling + 2) % spellings.size()]};
  same(R"({"Data":{"Attributes":)" + rewritten(attributes, escaped) + "}}");

  // Kept between runs: spares a 64 KiB allocation each time.
  static std::string padded;
  padded.reserve(max_message_bytes + 1);
  padded.assign(message);
  padded.resize(max_message_bytes, ' ');
  FUZZ_CHECK(observe(padded, port) == expected);
  padded += ' ';
  FUZZ_CHECK(observe(padded, port).empty());

  if (!expected.empty()) check_facts(expected, attributes, shape.unique_names, port);
  return 0;
}
