/*
 * Runs the account's cloud operations: the session check, the report upload and the sign-out. The
 * first two go through request, which reads the cookie store and hands a prepared CloudRequest to
 * a continuation; that continuation completes it and passes it to the transport. Callbacks waiting
 * on the store hold the account weakly, so they end without calling back once it is gone. A
 * request that already carries secrets and will not reach the transport has its header values
 * wiped first.
 */
#include "app/cloud/cloud_account.h"

#include "app/cloud/cloud_cookies.h"
#include "app/cloud/report_upload.h"
#include "core/text/secure_wipe.h"

namespace app {
namespace {

constexpr long ok = 200;
constexpr long created = 201;

// Relies on request adding the header only when at least one stored cookie matched.
bool has_cookie_header(const CloudRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (name == "Cookie") return !value.empty();
  }
  return false;
}

}  // namespace

// The account must be owned by a shared_ptr: without one weak_from_this is empty and every
// continuation would give up. The private constructor enforces this, and also rules out
// make_shared.
std::shared_ptr<CloudAccount> CloudAccount::create(CloudOrigin origin, std::shared_ptr<CookieStore> store,
                                                   std::shared_ptr<CloudTransport> transport) {
  return std::shared_ptr<CloudAccount>(new CloudAccount(std::move(origin), std::move(store), std::move(transport)));
}

CloudAccount::CloudAccount(CloudOrigin origin, std::shared_ptr<CookieStore> store,
                           std::shared_ptr<CloudTransport> transport)
    : origin_(std::move(origin)), store_(std::move(store)), transport_(std::move(transport)) {}

bool CloudAccount::trusted(std::optional<std::string_view> url) const {
  return url && trusted_url(origin_, *url);
}

void CloudAccount::request(std::string_view path, std::chrono::milliseconds timeout,
                           std::function<void(CloudRequest)> ready) {
  const auto now = std::chrono::system_clock::now();
  std::string url = origin_.endpoint(path);
  // Cookie paths start with "/", while the endpoint paths do not: "desktop-scanner/session" is
  // matched as "/desktop-scanner/session".
  std::string request_path = "/" + std::string(path);
  store_->all_cookies([weak = weak_from_this(), now, url, request_path, timeout,
                       ready = std::move(ready)](std::vector<Cookie> stored) {
    const auto self = weak.lock();
    if (self) {
      CloudRequest request;
      request.url = url;
      request.timeout = timeout;
      // The chosen cookies are pointers into stored, so the header has to be built before the
      // values are wiped below.
      std::string header = cookie_header(CloudAccount::cookies(stored, self->origin_.host, request_path, now));
      if (!header.empty()) request.headers.emplace_back("Cookie", std::move(header));
      request.headers.emplace_back("Accept", "application/json");
      ready(std::move(request));
    }
    // Runs even when the account is gone; the header built above has its own copy of the values.
    for (Cookie& cookie : stored) tessaline::core::wipe_string(cookie.value);
  });
}

void CloudAccount::verify(std::function<void(Status)> done) {
  request(session_path, session_timeout, [weak = weak_from_this(), done = std::move(done)](CloudRequest request) {
    const auto self = weak.lock();
    if (!self) {
      wipe_request_secrets(request);
      return;
    }
    if (!has_cookie_header(request)) {
      done(Status::word(status_word::sign_first));
      return;
    }
    self->transport_->perform(std::move(request), [done](CloudResponse response) {
      // The status is worked out before the body is wiped, because a ready session copies its
      // token from that body.
      Status status = response.outcome == CloudFetch::answered ? session_status(response.status, response.body)
                                                                 : Status::word(status_word::session_error);
      tessaline::core::wipe_string(response.body);  // it held the CSRF token
      done(std::move(status));
    });
  });
}

void CloudAccount::clear(std::function<void()> done) { store_->remove_all_data(std::move(done)); }

void CloudAccount::upload(std::shared_ptr<const std::string> zip, std::string filename, const Session& session,
                          std::function<void(std::optional<std::string>)> done) {
  request(reports_path, upload_timeout,
          [weak = weak_from_this(), zip, filename = std::move(filename), session,
           done = std::move(done)](CloudRequest request) {
            const auto self = weak.lock();
            if (!self) {
              wipe_request_secrets(request);
              return;
            }
            const std::string boundary = random_boundary();
            // An empty boundary counts as failure. The request already holds the cookie header, so
            // it is wiped here.
            if (boundary.empty()) {
              wipe_request_secrets(request);
              done(std::nullopt);
              return;
            }
            request.post = true;
            request.limit = CloudLimit::stalled;
            request.headers.emplace_back("X-CSRF-TOKEN", session.token);
            request.headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + boundary);
            request.body = upload_body(boundary, filename, *zip);
            // Holding zip keeps the archive alive until the reply arrives, when receipt hashes it
            // again.
            self->transport_->perform(std::move(request), [zip, done](CloudResponse response) {
              if (response.outcome != CloudFetch::answered ||
                  (response.status != ok && response.status != created)) {
                done(std::nullopt);
                return;
              }
              done(receipt(response.body, *zip));
            });
          });
}

}  // namespace app
