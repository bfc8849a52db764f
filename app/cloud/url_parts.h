#pragma once
// The parts of an absolute URL that decide where a request goes. Only what
// the cloud rules need is split out; anything this cannot read with
// certainty is refused, so a refusal never lets a URL through.
#include <optional>
#include <string>
#include <string_view>

namespace app {

struct UrlParts {
  std::string scheme;          // lower-cased
  bool has_userinfo = false;   // a user name or password ("@" in the authority)
  std::string host;            // lower-cased; brackets kept for an IPv6 literal
  std::optional<unsigned> port;
  std::string path;            // "" or starting with "/"
  bool has_query = false;
  bool has_fragment = false;
};

// "scheme://authority/path?query#fragment" of printable ASCII without
// spaces; a port of 1 to 65535 digits-only (an empty port counts as none).
// Nothing for any other text, or one without "//" and a host.
std::optional<UrlParts> split_url(std::string_view url);

}  // namespace app
