#pragma once
// Where the cloud service lives. It is a setting of the app: a key file in
// the user's configuration folder may name another origin, and nothing else
// changes where the app sends the user's session.
#include <optional>
#include <string>
#include <string_view>

namespace app {

struct CloudOrigin {
  std::string url;   // "https://" + host + "/"
  std::string host;  // lower-case

  // The origin with a path appended as a path component: endpoint("a/b")
  // is url + "a/b".
  std::string endpoint(std::string_view path) const { return url + std::string(path); }
};

// The origin the app uses when the settings name none.
inline constexpr std::string_view default_cloud_origin = "https://cloud.tessaline.com/";

// An https URL with a host name and nothing else: no user name or password,
// a port that is absent or 443, no path but "/", no query or fragment.
// Nothing for any other text.
std::optional<CloudOrigin> parse_cloud_origin(std::string_view text);

// True when url belongs to the service: scheme https (any case), the
// origin's host (any case), port absent or 443, no user name or password.
bool trusted_url(const CloudOrigin& origin, std::string_view url);

}  // namespace app
