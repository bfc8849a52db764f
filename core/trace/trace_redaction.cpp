// Redaction of trace events: learning secrets and identities from an event's
// structure and URLs, and replacing every remembered value before a record is
// written. Secrets become "[redacted]"; identities stable aliases.
#include "core/trace/trace_sink.h"

#include "core/json/trace_json.h"
#include "core/text/ascii_text.h"
#include "core/text/hex_text.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tessaline::core {
namespace {

constexpr std::string_view redacted = "[redacted]";
constexpr std::size_t max_entries = 128;
constexpr std::size_t max_value = 2048;
constexpr std::uint64_t max_remembered = 16384;
constexpr std::size_t max_scrubbed = 262144;
// Each query walk runs to the end of its text; bounding the number of walks
// keeps a text made of many URLs from costing quadratic time.
constexpr int max_query_walks = 32;

constexpr std::array<std::string_view, 23> secret_keys{
    "sign",          "token",        "passwd",       "apikey",        "cookie",     "secret",
    "icepwd",        "username",     "password",     "iceufrag",      "devicepk",   "setcookie",
    "signature",     "encrypted",    "accesscode",   "privatekey",    "ciphertext", "accesstoken",
    "mqttusername",  "refreshtoken", "lanaccesscode", "authorization", "encrypteddata"};

// "hostname" too: printers answer /api/version with the name their owner gave them.
constexpr std::array<std::string_view, 22> common_identity_keys{
    "ip",        "sn",        "cn",         "mac",         "usn",         "did",         "host",
    "uuid",      "serial",    "taskid",     "jobname",     "taskname",    "deviceid",    "filename",
    "ipaddress", "gcodefile", "devicename", "subtaskname", "mainboardid", "printername", "serialnumber",
    "hostname"};

// No key above is longer; a family's own identity keys are looked up as well.
constexpr std::size_t longest_common_key = 13;

// Letters lower-cased and digits, in order; everything else dropped.
std::string normalize_key(std::string_view key) { return ascii_letters_and_digits_lowered(key); }

bool secret_key(std::string_view key) {
  return std::find(secret_keys.begin(), secret_keys.end(), key) != secret_keys.end();
}

std::string unescape_url(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
               hex_digit_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The authority of a URL whose "://" is at scheme_end: from just after it to
// the first "/", "?" or "#" (or the end of the text).
struct Authority {
  std::size_t begin;
  std::size_t end;
};

Authority authority_at(std::string_view text, std::size_t scheme_end) {
  const std::size_t begin = scheme_end + 3;
  const std::size_t end = text.find_first_of("/?#", begin);
  return {begin, end == std::string_view::npos ? text.size() : end};
}

// Position of the "@" that ends the userinfo, when one lies inside the authority.
std::size_t userinfo_end(std::string_view text, const Authority& authority) {
  const std::string_view inside = text.substr(authority.begin, authority.end - authority.begin);
  const std::size_t at = inside.find('@');
  return at == std::string_view::npos ? std::string_view::npos : authority.begin + at;
}

enum class KeyKind : std::uint8_t { other, identity, secret };

// The parameters of one query that have a value: from just after `eq` to `end`
// (the next "&" or "#", or the end of the text). A parameter begins after the
// query's "?", after each "&" and after every further "?", as a value may
// hold a URL with a query of its own ("?next=/y?token=S"). So one value may
// be reached under several names (each runs back from the "=" to one of
// those beginnings, as in "?go?token=S"); the strongest of them counts.
struct Parameter {
  std::size_t begin;  // of the longest name
  std::size_t eq;
  std::size_t end;
  KeyKind kind;
};

// Walks the query whose "?" is at `query` until a "#" or the end, calling
// visit(Parameter) for each value in order; a false visit ends the walk with
// false. classify(normalised name) gives a name's kind; names longer than
// `longest` are no key. Each byte is looked at a bounded number of times, so
// a text full of "?" costs no more than its length.
template <class Classify, class Visit>
bool walk_query(std::string_view text, std::size_t query, std::size_t longest, Classify classify,
                Visit visit) {
  const auto find_in = [text](char c, std::size_t from, std::size_t to) {
    const std::size_t at = text.substr(from, to - from).find(c);
    return at == std::string_view::npos ? to : from + at;
  };
  std::vector<std::size_t> marks;  // the "?" inside one name
  for (std::size_t begin = query + 1;;) {
    std::size_t end = text.find_first_of("&#", begin);
    if (end == std::string_view::npos) end = text.size();
    for (std::size_t first = begin; first < end;) {
      const std::size_t eq = find_in('=', first, end);
      if (eq == end) break;
      marks.clear();
      for (std::size_t at = find_in('?', first, eq); at < eq; at = find_in('?', at + 1, eq)) marks.push_back(at);
      // Names are suffixes of the longest one: build them from the "=" back,
      // one piece between two "?" at a time ("?" itself never counts).
      KeyKind kind = KeyKind::other;
      std::string name;
      std::size_t piece_end = eq;
      for (std::size_t i = marks.size() + 1; i-- > 0 && name.size() <= longest;) {
        const std::size_t piece_begin = i == 0 ? first : marks[i - 1] + 1;
        name.insert(0, normalize_key(unescape_url(text.substr(piece_begin, piece_end - piece_begin))));
        if (name.size() <= longest) kind = std::max(kind, classify(name));
        if (i > 0) piece_end = marks[i - 1];
      }
      if (!visit(Parameter{first, eq, end, kind})) return false;
      // The value's own "?" begins the next names.
      const std::size_t next = find_in('?', eq + 1, end);
      first = next == end ? end : next + 1;
    }
    if (end >= text.size() || text[end] != '&') return true;
    begin = end + 1;
  }
}

// The start of every query to walk: the text's first "?" and the first "?"
// after each later "://", so a second URL's query is treated like the first.
std::size_t next_query(std::string_view text, std::size_t previous) {
  const std::size_t scheme = text.find("://", previous + 1);
  if (scheme == std::string_view::npos) return std::string_view::npos;
  return text.find('?', scheme + 3);
}

std::string padded_decimal(std::size_t n) {
  std::string digits = std::to_string(n);
  return std::string(32 - std::min<std::size_t>(digits.size(), 32), '0') + digits;
}

bool only_zero_dash_with_zero(std::string_view value) {
  bool zero = false;
  for (const char c : value) {
    if (c == '0') {
      zero = true;
    } else if (c != '-') {
      return false;
    }
  }
  return zero;
}

// A copy in cJSON's allocator, as its strings need (they cannot hold NUL).
char* cjson_copy(const std::string& text) {
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) return nullptr;
  auto* copy = static_cast<char*>(cJSON_malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

bool set_string_value(cJSON* node, const std::string& text) {
  char* copy = cjson_copy(text);
  if (copy == nullptr) return false;
  cJSON_free(node->valuestring);
  node->valuestring = copy;
  return true;
}

bool set_member_name(cJSON* node, const std::string& name) {
  char* copy = cjson_copy(name);
  if (copy == nullptr) return false;
  if ((node->type & cJSON_StringIsConst) == 0) cJSON_free(node->string);
  node->type &= ~cJSON_StringIsConst;
  node->string = copy;
  return true;
}

// Replaces an object member or array element by the string "[redacted]",
// keeping its name (cJSON's replace does not carry the name over).
bool replace_with_redacted(cJSON* parent, cJSON* child) {
  cJSON* replacement = cJSON_CreateString(redacted.data());
  if (replacement == nullptr) return false;
  if (child->string != nullptr) {
    replacement->string = cjson_copy(child->string);
    if (replacement->string == nullptr) {
      cJSON_Delete(replacement);
      return false;
    }
  }
  if (!cJSON_ReplaceItemViaPointer(parent, child, replacement)) {
    cJSON_Delete(replacement);
    return false;
  }
  return true;
}

}  // namespace

// The signature of a signed payload is "data" itself when that is a string,
// or "data"."info": every string in it is a secret from now on.
bool TraceSink::redact_signed_data(cJSON* payload) {
  if (!cJSON_IsObject(payload)) return true;
  cJSON* holder = payload;
  cJSON* data = cJSON_GetObjectItemCaseSensitive(payload, "data");
  if (cJSON_IsObject(data)) {
    holder = data;
    data = cJSON_GetObjectItemCaseSensitive(data, "info");
  }
  if (!cJSON_IsString(data)) return true;
  return collect_secret(data) && replace_with_redacted(holder, data);
}

// A member whose value identifies the printer or its user: a common key, or
// one the session's family adds.
bool TraceSink::identity_key(std::string_view key) const {
  if (std::find(common_identity_keys.begin(), common_identity_keys.end(), key) !=
      common_identity_keys.end()) {
    return true;
  }
  return std::find(rules.identity_keys.begin(), rules.identity_keys.end(), key) !=
         rules.identity_keys.end();
}

// The walk of the query whose "?" is at `query`, with this session's keys.
template <class Visit>
bool TraceSink::walk_parameters(std::string_view text, std::size_t query, Visit visit) const {
  std::size_t longest = longest_common_key;
  for (const std::string_view key : rules.identity_keys) longest = std::max(longest, key.size());
  const auto classify = [this](std::string_view key) {
    if (secret_key(key)) return KeyKind::secret;
    return identity_key(key) ? KeyKind::identity : KeyKind::other;
  };
  return walk_query(text, query, longest, classify, visit);
}

std::string TraceSink::next_alias() const { return "alias-" + std::to_string(replacements.size() + 1); }

bool TraceSink::remember_secret(std::string_view value) {
  std::lock_guard lock(mutex);
  return remember(value, redacted);
}

bool TraceSink::remember_identity(std::string_view value, std::string_view alias) {
  std::lock_guard lock(mutex);
  return remember(value, alias);
}

bool TraceSink::remember(std::string_view value, std::string_view replacement) {
  if (value.empty()) return true;
  const bool secret = replacement == redacted;
  // Placeholder values that printers send for "no identity" are not aliased.
  if (!secret && (value == "None" || value == "none" || value == "null" || value == "-1" ||
                  only_zero_dash_with_zero(value))) {
    return true;
  }
  for (Replacement& entry : replacements) {
    if (entry.value == value) {
      // A secret overrides an alias; an alias never weakens a secret. The
      // count follows the new replacement, even past the limit: the secret
      // must win, and a full count then only refuses new values.
      if (secret) {
        remembered_bytes = remembered_bytes - entry.replacement.size() + redacted.size();
        entry.replacement.assign(redacted);
      }
      return true;
    }
  }
  if (value.size() > max_value || replacement.size() > max_value ||
      replacements.size() >= max_entries ||
      remembered_bytes + value.size() + replacement.size() > max_remembered) {
    return false;
  }
  const auto first = static_cast<unsigned char>(value.front());
  by_first_byte[first].push_back(static_cast<std::uint8_t>(replacements.size()));
  replacements.push_back(Replacement{std::string(value), std::string(replacement)});
  remembered_bytes += value.size() + replacement.size();
  return true;
}

bool TraceSink::collect_url(std::string_view text) {
  // Credentials and host of every URL in the text, not only the first.
  for (std::size_t scheme = text.find("://"); scheme != std::string_view::npos;
       scheme = text.find("://", scheme + 3)) {
    const Authority authority = authority_at(text, scheme);
    std::size_t host_begin = authority.begin;
    const std::size_t at = userinfo_end(text, authority);
    if (at != std::string_view::npos) {
      const std::string_view userinfo = text.substr(authority.begin, at - authority.begin);
      if (!remember(userinfo, redacted)) return false;
      const std::size_t colon = userinfo.find(':');
      if (colon != std::string_view::npos &&
          !remember(unescape_url(userinfo.substr(colon + 1)), redacted)) {
        return false;
      }
      host_begin = at + 1;
    }
    std::string_view host = text.substr(host_begin, authority.end - host_begin);
    if (!host.empty() && host.front() == '[') {
      const std::size_t close = host.find(']');
      if (close == std::string_view::npos) return false;
      host = host.substr(0, close + 1);
    } else {
      host = host.substr(0, host.find(':'));
    }
    if (!host.empty() &&
        !remember(host, "host-" + std::to_string(replacements.size() + 1) + ".invalid")) {
      return false;
    }
  }

  int walks = 0;
  for (std::size_t query = text.find('?'); query != std::string_view::npos;
       query = next_query(text, query)) {
    if (++walks > max_query_walks) return false;
    const bool learned = walk_parameters(text, query, [&](const Parameter& p) {
      if (p.kind == KeyKind::other) return true;
      const std::string replacement = p.kind == KeyKind::secret ? std::string(redacted) : next_alias();
      const std::string_view value = text.substr(p.eq + 1, p.end - p.eq - 1);
      return remember(value, replacement) && remember(unescape_url(value), replacement);
    });
    if (!learned) return false;
  }
  return true;
}

bool TraceSink::collect_secret(const cJSON* node) {
  if (node == nullptr) return true;
  if (cJSON_IsString(node) && node->valuestring != nullptr && !remember(node->valuestring, redacted)) {
    return false;
  }
  for (const cJSON* child = node->child; child != nullptr; child = child->next) {
    if (!collect_secret(child)) return false;
  }
  return true;
}

bool TraceSink::collect(const cJSON* node) {
  if (node == nullptr) return true;
  if (cJSON_IsString(node) && node->valuestring != nullptr && !collect_url(node->valuestring)) {
    return false;
  }
  for (const cJSON* child = node->child; child != nullptr; child = child->next) {
    const std::string key = normalize_key(child->string != nullptr ? child->string : "");
    const bool secret = secret_key(key);
    const bool identity = identity_key(key);
    if (secret && !collect_secret(child)) return false;
    if (identity && cJSON_IsArray(child)) {
      for (const cJSON* element = child->child; element != nullptr; element = element->next) {
        if (cJSON_IsString(element) && element->valuestring != nullptr &&
            !remember(element->valuestring, next_alias())) {
          return false;
        }
      }
    }
    if (cJSON_IsString(child) && child->valuestring != nullptr && (secret || identity)) {
      std::string replacement;
      if (secret) {
        replacement.assign(redacted);
      } else if (key == "mainboardid") {
        replacement = padded_decimal(replacements.size() + 1);
      } else {
        replacement = next_alias();
      }
      if (!remember(child->valuestring, replacement)) return false;
    }
    if (!collect(child)) return false;
  }
  return true;
}

std::optional<std::string> TraceSink::scrub(std::string_view text, bool identity_context) const {
  std::string work(text);

  // Credentials of every URL in the text.
  for (std::size_t scheme = work.find("://"); scheme != std::string::npos;
       scheme = work.find("://", scheme + 3)) {
    const Authority authority = authority_at(work, scheme);
    const std::size_t at = userinfo_end(work, authority);
    if (at != std::string::npos) work.erase(authority.begin, at + 1 - authority.begin);
  }

  // Secret and identifying query values of every URL in the text.
  int walks = 0;
  for (std::size_t query = work.find('?'); query != std::string::npos;
       query = next_query(work, query)) {
    if (++walks > max_query_walks) return std::nullopt;
    // The walk reads `work` as it was; the replaced text is built beside it.
    std::string replaced;
    std::size_t copied = 0;
    walk_parameters(work, query, [&](const Parameter& p) {
      // A name that begins inside a value already replaced is gone with it.
      if (p.begin < copied || p.kind == KeyKind::other) return true;
      const std::string_view value = std::string_view(work).substr(p.eq + 1, p.end - p.eq - 1);
      std::string_view replacement;
      if (p.kind == KeyKind::secret) {
        replacement = redacted;
      } else {
        for (const Replacement& entry : replacements) {
          if (entry.value == value) {
            replacement = entry.replacement;
            break;
          }
        }
      }
      if (!replacement.empty()) {
        replaced.append(work, copied, p.eq + 1 - copied);
        replaced += replacement;
        copied = p.end;
      }
      return true;
    });
    if (copied > 0) {
      replaced.append(work, copied);
      work = std::move(replaced);
    }
  }

  // Replacement pass: the longest eligible remembered value at each position.
  std::string out;
  out.reserve(std::min(work.size(), max_scrubbed));
  std::size_t pos = 0;
  while (pos < work.size()) {
    const auto& bucket = by_first_byte[static_cast<unsigned char>(work[pos])];
    const Replacement* best = nullptr;
    for (const std::uint8_t index : bucket) {
      const Replacement& entry = replacements[index];
      const std::size_t length = entry.value.size();
      if (best != nullptr && length <= best->value.size()) continue;
      if (length > work.size() - pos) continue;
      if (entry.replacement != redacted && length < 4 &&
          !(identity_context && pos == 0 && length == work.size())) {
        continue;
      }
      if (std::memcmp(work.data() + pos, entry.value.data(), length) == 0) best = &entry;
    }
    if (best != nullptr) {
      if (out.size() + best->replacement.size() > max_scrubbed) return std::nullopt;
      out += best->replacement;
      pos += best->value.size();
      continue;
    }
    // Copy the run of bytes that no remembered value starts with.
    std::size_t run = pos + 1;
    while (run < work.size() && by_first_byte[static_cast<unsigned char>(work[run])].empty()) ++run;
    if (out.size() + (run - pos) > max_scrubbed) return std::nullopt;
    out.append(work, pos, run - pos);
    pos = run;
  }
  return out;
}

bool TraceSink::sanitize(cJSON* node, bool identity_context) {
  if (node == nullptr) return true;
  if (cJSON_IsString(node) && node->valuestring != nullptr) {
    const std::string_view value = node->valuestring;
    std::optional<std::string> scrubbed = scrub(value, identity_context);
    if (!scrubbed || (!value.empty() && scrubbed->empty())) return false;
    if (*scrubbed != value && !set_string_value(node, *scrubbed)) return false;
  }
  for (cJSON* child = node->child; child != nullptr;) {
    cJSON* const next = child->next;
    const std::string key = normalize_key(child->string != nullptr ? child->string : "");
    if (child->string != nullptr && secret_key(key) && !cJSON_IsNull(child)) {
      if (!replace_with_redacted(node, child)) return false;
    } else {
      bool child_context = false;
      if (cJSON_IsArray(node)) {
        child_context = identity_context;
      } else if (child->string != nullptr) {
        child_context = identity_key(key);
      }
      if (!sanitize(child, child_context)) return false;
    }
    child = next;
  }
  if (cJSON_IsObject(node)) {
    for (cJSON* child = node->child; child != nullptr; child = child->next) {
      if (child->string == nullptr) continue;
      const std::string_view name = child->string;
      std::optional<std::string> scrubbed = scrub(name, false);
      if (!scrubbed || (!name.empty() && scrubbed->empty())) return false;
      if (*scrubbed != name && !set_member_name(child, *scrubbed)) return false;
    }
  }
  return json_unique_member_names(node);
}

std::optional<std::string> TraceSink::scrub_identifier(std::string_view id) const {
  std::optional<std::string> scrubbed = scrub(id, false);
  if (!scrubbed) return std::nullopt;
  if (*scrubbed == id) return scrubbed;
  // A replacement such as "[redacted]" or "host-1.invalid" holds characters
  // that an identifier may not; they become "_".
  for (char& c : *scrubbed) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '_' || c == '-';
    if (!allowed) c = '_';
  }
  if (!trace_identifier(*scrubbed)) return std::nullopt;
  return scrubbed;
}

}  // namespace tessaline::core
