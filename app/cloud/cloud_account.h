#pragma once
// The app's client of the maker's cloud service: which URLs belong to it,
// whether the user is signed in (from the cookies the sign-in pages left in
// the web engine's store), signing out, and uploading one report archive
// with the user's consent, taken only when the receipt states this archive.
//
// Every operation starts and ends on the main thread; waiting for the
// store or the network never holds that thread, and several checks may be
// in flight at once. An operation still waiting when the account goes away
// never calls back.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cloud/cloud_origin.h"
#include "app/cloud/cloud_status.h"
#include "app/cloud/cloud_transport.h"
#include "app/cloud/cookie_store.h"

namespace app {

class CloudAccount : public std::enable_shared_from_this<CloudAccount> {
 public:
  using Session = CloudSession;
  using Status = CloudStatus;

  static constexpr std::string_view session_path = "desktop-scanner/session";
  static constexpr std::string_view reports_path = "desktop-scanner/reports";
  // The session check is answered within its limit or not at all; an upload
  // goes on while its bytes move and ends when they stand still (or no
  // connection is made) for its limit.
  static constexpr std::chrono::milliseconds session_timeout{12000};
  static constexpr std::chrono::milliseconds upload_timeout{90000};

  static std::shared_ptr<CloudAccount> create(CloudOrigin origin, std::shared_ptr<CookieStore> store,
                                              std::shared_ptr<CloudTransport> transport);

  const CloudOrigin& origin() const { return origin_; }

  // Whether a URL is one of the service's pages; false for none.
  bool trusted(std::optional<std::string_view> url) const;

  // The session status. Never fails: no matching cookie is "signFirst"
  // without any traffic; anything the service does not answer properly is
  // "sessionError".
  void verify(std::function<void(Status)> done);

  // Removes all web data of the store (the sign-in cookies with it).
  void clear(std::function<void()> done);

  // The store's cookies that go with a request for request_path: those
  // matching the origin's host (a domain with a leading dot also matches the
  // host below it; the request URL's host plays no part, every request goes
  // to the origin), the path (equal, or below the cookie path up to a "/")
  // and the time (no expiry, or one later than now); longest path first,
  // cookies of equal path length in the store's order.
  static std::vector<const Cookie*> cookies(const std::vector<Cookie>& store, std::string_view origin_host,
                                            std::string_view request_path, std::chrono::system_clock::time_point now);

  // The receipt id of an upload reply when the reply states this archive:
  // state "completed", kind "scan", its byte count and its SHA-256 (either
  // case), and a receipt id of 32 hexadecimal digits, returned as received.
  static std::optional<std::string> receipt(std::string_view reply, std::string_view zip);

  // Uploads the archive under filename for the session; done gets the
  // receipt id, or nothing when the upload or its receipt failed.
  void upload(std::shared_ptr<const std::string> zip, std::string filename, const Session& session,
              std::function<void(std::optional<std::string>)> done);

 private:
  CloudAccount(CloudOrigin origin, std::shared_ptr<CookieStore> store, std::shared_ptr<CloudTransport> transport);

  // A request for the endpoint with the matching cookies and Accept, handed
  // to ready once the store has answered.
  void request(std::string_view path, std::chrono::milliseconds timeout, std::function<void(CloudRequest)> ready);

  const CloudOrigin origin_;
  const std::shared_ptr<CookieStore> store_;
  const std::shared_ptr<CloudTransport> transport_;
};

}  // namespace app
