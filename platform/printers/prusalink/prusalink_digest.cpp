/*
 * Turns a Digest challenge header into a checked record, and that record plus the credentials into
 * the Authorization value of a GET. Parsing runs from the raw bytes over the scheme and the
 * parameter list to the meaning of each parameter, and a breach at one step yields nothing instead
 * of a partial challenge. The answer side checks its inputs again, then hashes credentials,
 * request and response in that order through the caller's MD5 hook. Neither function keeps state:
 * the caller holds the challenge, the client nonce and the request count between calls.
 */
#include "platform/printers/prusalink/prusalink_digest.h"

#include <map>

#include "core/text/ascii_text.h"
#include "core/text/secure_wipe.h"
#include "platform/http/prusalink_credential.h"

namespace tessaline::platform {
namespace {

constexpr std::size_t max_header = 2048;
constexpr std::size_t max_value = 512;
constexpr std::size_t max_parameters = 16;

bool is_space(char c) { return c == ' ' || c == '\t'; }

// The token characters of HTTP. Comma, equals sign, quote and blanks are not among them, so a
// token ends at every separator of the list.
bool is_token(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '|': case '~': case '`':
      return true;
    default:
      return false;
  }
}

// The reverse of Reader::quoted: backslash and quote get a backslash in front, so that a user name
// like a"b cannot end its parameter early.
void quote(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

// Cursor over the parameter list of one challenge.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool done() const { return pos_ == text_.size(); }
  // Does not check the bounds, so callers must test done() first.
  char peek() const { return text_[pos_]; }
  void skip_space() {
    while (!done() && is_space(peek())) ++pos_;
  }
  std::string_view token() {
    const std::size_t start = pos_;
    while (!done() && is_token(peek())) ++pos_;
    return text_.substr(start, pos_ - start);
  }
  // A quoted string, unescaped; empty optional when malformed or too long.
  std::optional<std::string> quoted() {
    std::string value;
    // The caller has already seen the quote with peek().
    ++pos_;  // opening quote
    while (!done()) {
      char c = text_[pos_++];
      if (c == '"') return value;
      if (c == '\\') {
        if (done()) return std::nullopt;
        // The escaped character is taken as it stands, so an escaped quote does not end the
        // string.
        c = text_[pos_++];
      }
      // Tested before the append: 512 unescaped bytes still pass, the 513th fails.
      if (value.size() == max_value) return std::nullopt;
      value += c;
    }
    return std::nullopt;  // unterminated
  }
  bool take(char c) {
    if (done() || peek() != c) return false;
    ++pos_;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Reads name=value pairs into a map with lower-case names. An empty list, a stray separator or
// text after a value fails the whole list.
std::optional<std::map<std::string, std::string>> parameters(std::string_view list) {
  std::map<std::string, std::string> stored;
  Reader in(list);
  while (true) {
    const std::string_view name = in.token();
    if (name.empty()) return std::nullopt;
    in.skip_space();
    // This also refuses a second challenge in the same header: in nonce="x", Basic realm="y" the
    // name Basic is followed by r, not by an equals sign.
    if (!in.take('=')) return std::nullopt;
    in.skip_space();
    if (in.done()) return std::nullopt;
    std::string value;
    if (in.peek() == '"') {
      auto q = in.quoted();
      if (!q) return std::nullopt;
      value = std::move(*q);
    } else {
      const std::string_view t = in.token();
      if (t.empty() || t.size() > max_value) return std::nullopt;
      value = std::string(t);
    }
    if (stored.size() == max_parameters) return std::nullopt;
    // Names are compared in lower case, so Realm after realm is a duplicate, and no choice between
    // two values has to be made.
    if (!stored.emplace(core::ascii_lowered(name), std::move(value)).second) return std::nullopt;
    in.skip_space();
    if (in.done()) return stored;
    if (!in.take(',')) return std::nullopt;
    in.skip_space();
    if (in.done()) return std::nullopt;  // trailing comma
  }
}

// Checks what the MD5 hook returned; the empty text of a failed hook is caught by its length.
bool lower_hex_digest(const std::string& digest) {
  if (digest.size() != 32) return false;
  for (const char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Text that stands in for the password (the HA1 input and HA1 itself) is
// zeroed as soon as it has served.
struct WipedText {
  std::string value;
  WipedText() = default;
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  // Runs on early returns as well, so no exit path has to wipe by hand.
  ~WipedText() { core::wipe_string(value); }
};

}  // namespace

std::optional<PrusaLinkDigestChallenge> parse_prusalink_digest(std::string_view header) {
  if (header.empty() || header.size() > max_header) return std::nullopt;
  for (const char c : header) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // control bytes.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return std::nullopt;
  }
  const std::string_view text = core::trim_ascii(header);
  std::size_t scheme_end = 0;
  while (scheme_end < text.size() && !is_space(text[scheme_end])) ++scheme_end;
  if (scheme_end == text.size()) return std::nullopt;  // a scheme without parameters
  if (core::ascii_lowered(text.substr(0, scheme_end)) != "digest") return std::nullopt;

  const auto params = parameters(core::trim_ascii(text.substr(scheme_end)));
  if (!params) return std::nullopt;
  const auto find = [&params](const char* name) -> const std::string* {
    const auto it = params->find(name);
    return it == params->end() ? nullptr : &it->second;
  };

  PrusaLinkDigestChallenge out;
  const std::string* realm = find("realm");
  const std::string* nonce = find("nonce");
  if (realm == nullptr || !prusalink_credential_valid(*realm, 256)) return std::nullopt;
  if (nonce == nullptr || !prusalink_credential_valid(*nonce, 512)) return std::nullopt;
  out.realm = *realm;
  out.nonce = *nonce;
  if (const std::string* opaque = find("opaque")) {
    // Kept apart from the text because an empty opaque must still be sent back, while an absent
    // one must not.
    out.has_opaque = true;
    out.opaque = *opaque;
  }
  if (const std::string* algorithm = find("algorithm")) {
    const std::string a = core::ascii_lowered(*algorithm);
    if (a != "md5" && a != "md5-sess") return std::nullopt;
    out.md5_sess = a == "md5-sess";
  }
  if (const std::string* qop = find("qop")) {
    // The value is a comma-separated list: "auth-int, auth" fails on its first item and passes on
    // its second. Without any qop, qop_auth stays false and the answer takes the short form.
    std::string_view rest = *qop;
    while (true) {
      const std::size_t comma = rest.find(',');
      if (core::ascii_lowered(core::trim_ascii(rest.substr(0, comma))) == "auth") out.qop_auth = true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (!out.qop_auth) return std::nullopt;  // only auth-int or unknown kinds
  }
  if (const std::string* stale = find("stale")) {
    const std::string s = core::ascii_lowered(*stale);
    if (s != "true" && s != "false") return std::nullopt;
    out.stale = s == "true";
  }
  if (const std::string* charset = find("charset")) {
    if (core::ascii_lowered(*charset) != "utf-8") return std::nullopt;
  }
  // The answer carries the plain user name, so a server that wants it hashed is refused.
  if (const std::string* userhash = find("userhash")) {
    if (core::ascii_lowered(*userhash) != "false") return std::nullopt;
  }
  return out;
}

std::optional<std::string> prusalink_digest_authorization(const PrusaLinkDigestChallenge& challenge,
                                                          std::string_view username,
                                                          std::string_view password,
                                                          std::string_view uri,
                                                          std::string_view cnonce,
                                                          std::uint32_t nonce_count,
                                                          const PrusaLinkMd5Hook& md5) {
  // Calling an empty std::function would throw.
  if (!md5) return std::nullopt;
  if (!prusalink_credential_valid(username, 64) || !prusalink_credential_valid(password, 128) ||
      !prusalink_credential_valid(challenge.realm, 256) ||
      !prusalink_credential_valid(challenge.nonce, 512)) {
    return std::nullopt;
  }
  if (!challenge.opaque.empty() && !prusalink_credential_valid(challenge.opaque, 512)) {
    return std::nullopt;
  }
  if (!prusalink_credential_valid(uri, 512) || uri.front() != '/' || uri.starts_with("//") ||
      uri.find_first_of(" #\\") != std::string_view::npos) {
    return std::nullopt;
  }
  // MD5-sess mixes the client nonce into HA1, so it needs one even when the server offers no qop.
  const bool with_cnonce = challenge.qop_auth || challenge.md5_sess;
  if (with_cnonce && (!prusalink_credential_valid(cnonce, 64) || nonce_count == 0)) {
    return std::nullopt;
  }

  WipedText ha1;
  {
    WipedText secret;
    // Reserves the full length including both colons: a reallocation while appending would leave a
    // copy of the password in freed memory, out of reach of the wipe.
    secret.value.reserve(username.size() + challenge.realm.size() + password.size() + 2);
    secret.value.append(username).append(":").append(challenge.realm).append(":").append(password);
    ha1.value = md5(secret.value);
  }
  if (!lower_hex_digest(ha1.value)) return std::nullopt;
  if (challenge.md5_sess) {
    WipedText sess;
    sess.value.reserve(ha1.value.size() + challenge.nonce.size() + cnonce.size() + 2);
    sess.value.append(ha1.value).append(":").append(challenge.nonce).append(":").append(cnonce);
    std::string next = md5(sess.value);
    core::move_secret(ha1.value, next);
    if (!lower_hex_digest(ha1.value)) return std::nullopt;
  }
  // The same uri bytes go into this hash and into the header; the request must use them too, or
  // the server computes another response.
  const std::string ha2 = md5(std::string("GET:").append(uri));
  if (!lower_hex_digest(ha2)) return std::nullopt;

  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string nc(8, '0');
  // Fills eight hexadecimal digits from the right, four bits a step: a count of 26 gives
  // "0000001a".
  for (int i = 7, shift = 0; i >= 0; --i, shift += 4) nc[i] = hex_digits[(nonce_count >> shift) & 0xFu];

  WipedText response_input;
  // The 64 spare bytes cover the 49 that count, separators, "auth" and HA2 can add, so this secret
  // text does not reallocate either.
  response_input.value.reserve(ha1.value.size() + challenge.nonce.size() + cnonce.size() + 64);
  response_input.value.append(ha1.value).append(":").append(challenge.nonce).append(":");
  if (challenge.qop_auth) response_input.value.append(nc).append(":").append(cnonce).append(":auth:");
  response_input.value.append(ha2);
  const std::string response = md5(response_input.value);
  if (!lower_hex_digest(response)) return std::nullopt;

  std::string header = "Digest username=";
  quote(header, username);
  header += ", realm=";
  quote(header, challenge.realm);
  header += ", nonce=";
  quote(header, challenge.nonce);
  header += ", uri=";
  quote(header, uri);
  header += ", response=";
  quote(header, response);
  header += challenge.md5_sess ? ", algorithm=MD5-sess" : ", algorithm=MD5";
  if (challenge.has_opaque) {
    header += ", opaque=";
    quote(header, challenge.opaque);
  }
  if (challenge.qop_auth) header.append(", qop=auth, nc=").append(nc);
  if (with_cnonce) {
    header += ", cnonce=";
    quote(header, cnonce);
  }
  // Inputs within their own limits can still exceed this together, above all when quoting adds
  // backslashes.
  if (header.size() > max_header) return std::nullopt;
  return header;
}

}  // namespace tessaline::platform
