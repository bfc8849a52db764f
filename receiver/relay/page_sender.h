#pragma once
// Who posted a page message. The web engine does not say which frame a
// message came from, and a frame the page builds itself (about:blank,
// srcdoc) reaches the "rtc" handler as readily as the top frame. So the user
// script, which runs in the top frame only, wraps each post with a random
// token of this run, kept in its closure where no page script reaches it,
// and with its frame's URL; a post without the token did not come through
// the top frame's bridge.
#include <string>
#include <string_view>

namespace receiver {

// 32 random hexadecimal digits; empty when no random bytes could be had.
std::string page_token();

// A post's wrapper members, as the user script writes them.
inline constexpr const char* page_token_member = "token";
inline constexpr const char* page_url_member = "url";
inline constexpr const char* page_body_member = "body";

// Whether a post came through this run's bridge from the receiver page.
bool page_sender_accepted(std::string_view token_seen, std::string_view url_seen, std::string_view token,
                          std::string_view page_uri);

}  // namespace receiver
