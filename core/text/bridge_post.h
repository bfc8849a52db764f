#pragma once
// Who posted a page message. The web engine does not say which frame a
// message came from, and every frame can reach a script message handler
// itself (a frame the page builds, about:blank or srcdoc, as readily as the
// top frame). So the bridge script, which runs in the top frame only, wraps
// each post with a random token of this run, kept in its closure where no
// page script reaches it, and with its frame's URL; a post without the token
// did not come through the top frame's bridge. The desktop app's scanner view
// and the camera receiver's page are proved this one way.
#include <string>
#include <string_view>

namespace tessaline::core {

// 32 random hexadecimal digits, fresh for each run; empty when no random
// bytes could be had.
std::string bridge_token();

// A post's wrapper members, as the bridge scripts write them.
inline constexpr const char* bridge_token_member = "token";
inline constexpr const char* bridge_url_member = "url";
inline constexpr const char* bridge_body_member = "body";

// Whether a post came through this run's bridge from the expected page.
// Without a token of our own nothing is taken.
bool bridge_post_accepted(std::string_view token_seen, std::string_view url_seen, std::string_view token,
                          std::string_view page_url);

}  // namespace tessaline::core
