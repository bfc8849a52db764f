#pragma once
// A PrusaLink printer scripted path by path for the client's tests, with an
// optional API key or an HTTP Digest gate in front of it that checks every
// Authorization header as a server would (MD5 recomputed, nonce and URI
// compared). Every request is kept, header included, so that tests can see
// exactly what left the client.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/crypto/digest_md5.h"
#include "platform/http/http_printer_records.h"
#include "platform/http/prusalink_http.h"

namespace prusalink_test {

using tessaline::platform::PrusaLinkCancel;
using tessaline::platform::PrusaLinkError;
using tessaline::platform::PrusaLinkHttpRequest;
using tessaline::platform::PrusaLinkHttpResponse;

inline const std::string kOrigin = "http://192.168.1.20";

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

struct Reply {
  // A constructor rather than member initialisers: GCC 12 at -O2 reports a
  // false "maybe uninitialized" for arrays of such aggregates.
  Reply(std::uint32_t status_ = 200, std::string body_ = "{}", PrusaLinkError error_ = PrusaLinkError::None)
      : status(status_), body(std::move(body_)), error(error_) {}
  std::uint32_t status;
  std::string body;
  PrusaLinkError error;
  std::vector<std::string> www_authenticate;
  std::string content_encoding;
};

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
    Reply refusal(401, R"({"title":"Unauthorized"})");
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
};

class FakePrusaLink final : public tessaline::platform::PrusaLinkHttpTransport {
 public:
  std::map<std::string, Reply> replies;  // by path; other paths get 404
  std::vector<PrusaLinkHttpRequest> requests;
  std::string api_key;                // set: "X-Api-Key" must carry it, else 401
  std::optional<DigestGate> digest;   // set: every request passes the gate
  std::uint64_t* clock = nullptr;     // set: advanced by ms_per_request per request
  std::uint64_t ms_per_request = 0;
  std::function<void(const std::string& path)> before_reply;  // runs before each answer

  PrusaLinkHttpResponse get(const PrusaLinkHttpRequest& request, const PrusaLinkCancel&) override {
    requests.push_back(request);
    if (clock != nullptr) *clock += ms_per_request;
    const std::string path =
        request.url.rfind(kOrigin, 0) == 0 ? request.url.substr(kOrigin.size()) : "<elsewhere>" + request.url;
    if (before_reply) before_reply(path);
    std::optional<Reply> reply;
    if (digest) reply = digest->check(request, path);
    if (!reply && !api_key.empty() && (request.header_name != "X-Api-Key" || request.header_value != api_key)) {
      reply = Reply(401, R"({"title":"Unauthorized"})");
    }
    if (!reply) {
      const auto found = replies.find(path);
      reply = found == replies.end() ? Reply(404, "404: Not Found") : found->second;
    }
    PrusaLinkHttpResponse response;
    response.error = reply->error;
    response.http_status = reply->status;
    response.body = reply->body;
    response.www_authenticate = reply->www_authenticate;
    response.content_encoding = reply->content_encoding;
    return response;
  }

  // The paths requested since the last call.
  std::vector<std::string> take_paths() {
    std::vector<std::string> paths;
    for (const PrusaLinkHttpRequest& request : requests) paths.push_back(request.url.substr(kOrigin.size()));
    requests.clear();
    return paths;
  }
};

}  // namespace prusalink_test
