/*
 * Decides what may serve as the service's origin and which URLs belong to it, applying the same
 * https, port and user-info rule to both.
 */
#include "app/cloud/cloud_origin.h"

#include "app/cloud/url_parts.h"
#include "core/text/host_text.h"

namespace app {
namespace {

constexpr unsigned https_port = 443;

bool https_authority(const UrlParts& parts) {
  return parts.scheme == "https" && !parts.has_userinfo && (!parts.port || *parts.port == https_port);
}

}  // namespace

std::optional<CloudOrigin> parse_cloud_origin(std::string_view text) {
  const std::optional<UrlParts> parts = split_url(text);
  if (!parts || !https_authority(*parts)) return std::nullopt;
  if (!tessaline::core::host_labels_valid(parts->host)) return std::nullopt;
  if ((!parts->path.empty() && parts->path != "/") || parts->has_query || parts->has_fragment) return std::nullopt;
  // Rebuilt from the host alone, so an explicit port 443 or a missing final "/" gives the same
  // url, and endpoint can append directly.
  return CloudOrigin{"https://" + parts->host + "/", parts->host};
}

bool trusted_url(const CloudOrigin& origin, std::string_view url) {
  const std::optional<UrlParts> parts = split_url(url);
  // An origin without a host matches no URL.
  return parts && https_authority(*parts) && !origin.host.empty() && parts->host == origin.host;
}

}  // namespace app
