#pragma once
// What a PrusaLink printer adds to the scripted HTTP peer: its logins, the
// start of a thumbnail, and the two gates it puts in front of its API. The
// Digest gate checks every Authorization header as a server would (MD5
// recomputed, nonce and URI compared) and counts the nonces it accepted.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/crypto/digest_md5.h"
#include "platform/http/http_printer_records.h"
#include "platform/http/prusalink_http.h"
#include "support/scripted_http_peer.h"

namespace prusalink_test {

using scripted_http::Reply;
using tessaline::platform::PrusaLinkHttpRequest;

inline const std::string printer_origin = "http://192.168.1.20";

inline tessaline::platform::PrusaLinkCredentials digest_login(const std::string& user, const std::string& password) {
  tessaline::platform::PrusaLinkCredentials credentials;
  credentials.kind = 1;
  credentials.username = user;
  credentials.password = password;
  return credentials;
}

inline tessaline::platform::PrusaLinkCredentials key_login(const std::string& key) {
  tessaline::platform::PrusaLinkCredentials credentials;
  credentials.kind = 0;
  credentials.api_key = key;
  return credentials;
}

// The start of a PNG of the given size (signature and header chunk), padded
// with zeros to `size` bytes.
inline std::string png(std::uint32_t width, std::uint32_t height, std::size_t size = 64) {
  std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0dIHDR", 8);
  for (std::uint32_t side : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((side >> shift) & 0xFF));
  }
  bytes.resize(size, '\0');
  return bytes;
}

// A PrusaLink printer's API: its 404s are plain text.
inline scripted_http::Peer scripted_printer() { return scripted_http::Peer(printer_origin, Reply(404, "404: Not Found")); }

// What both gates send to a request they refuse.
inline Reply unauthorized() { return Reply(401, R"({"title":"Unauthorized"})"); }

// Lets through only requests that carry this key in "X-Api-Key".
inline scripted_http::Gate api_key_gate(std::string key) {
  return [key = std::move(key)](const PrusaLinkHttpRequest& request, const std::string&) -> std::optional<Reply> {
    if (request.header_name == "X-Api-Key" && request.header_value == key) return std::nullopt;
    return unauthorized();
  };
}

// The parameters of a Digest Authorization header value.
inline std::map<std::string, std::string> authorization_fields(const std::string& header) {
  std::map<std::string, std::string> fields;
  if (header.rfind("Digest ", 0) != 0) return fields;
  std::size_t i = 7;
  while (i < header.size()) {
    while (i < header.size() && (header[i] == ' ' || header[i] == ',')) ++i;
    const std::size_t equals = header.find('=', i);
    if (equals == std::string::npos) break;
    const std::string name = header.substr(i, equals - i);
    std::string value;
    i = equals + 1;
    if (i < header.size() && header[i] == '"') {
      for (++i; i < header.size() && header[i] != '"'; ++i) {
        if (header[i] == '\\' && i + 1 < header.size()) ++i;
        value.push_back(header[i]);
      }
      ++i;
    } else {
      while (i < header.size() && header[i] != ',') value.push_back(header[i++]);
    }
    fields[name] = value;
  }
  return fields;
}

// What apache2's mod_auth_digest does for one realm and user (MD5, qop auth).
struct DigestGate {
  std::string user = "maker";
  std::string password = "lab pass 1";
  std::string realm = "Printer API";
  std::string nonce = "nonce-1";
  std::vector<std::uint32_t> nonce_counts;  // nc of every accepted request

  std::string challenge(bool stale) const {
    std::string value = "Digest realm=\"" + realm + "\", nonce=\"" + nonce + "\", algorithm=MD5, qop=\"auth\"";
    if (stale) value += ", stale=true";
    return value;
  }

  // Empty when the request may pass, else the 401 to send.
  std::optional<Reply> check(const PrusaLinkHttpRequest& request, const std::string& path) {
    Reply refusal = unauthorized();
    if (request.header_name != "Authorization") {
      refusal.www_authenticate = {challenge(false)};
      return refusal;
    }
    std::map<std::string, std::string> f = authorization_fields(request.header_value);
    const std::string ha1 = desktop::digest_md5(f["username"] + ":" + realm + ":" + password);
    const std::string ha2 = desktop::digest_md5("GET:" + f["uri"]);
    const std::string expected =
        desktop::digest_md5(ha1 + ":" + f["nonce"] + ":" + f["nc"] + ":" + f["cnonce"] + ":auth:" + ha2);
    const bool answered = f["username"] == user && f["realm"] == realm && f["uri"] == path &&
                          f["qop"] == "auth" && f["nc"].size() == 8 && !f["cnonce"].empty() &&
                          f["response"] == expected;
    if (!answered) {
      refusal.www_authenticate = {challenge(false)};
      return refusal;
    }
    if (f["nonce"] != nonce) {
      refusal.www_authenticate = {challenge(true)};
      return refusal;
    }
    nonce_counts.push_back(static_cast<std::uint32_t>(std::stoul(f["nc"], nullptr, 16)));
    return std::nullopt;
  }

  // This gate in front of a peer; it must outlive the peer's use of it.
  scripted_http::Gate gate() {
    return [this](const PrusaLinkHttpRequest& request, const std::string& path) { return check(request, path); };
  }
};

}  // namespace prusalink_test
