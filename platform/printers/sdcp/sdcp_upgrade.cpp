/*
 * Checks a complete HTTP reply head in one pass and gives up at the first thing that does not fit.
 * Size, final blank line and byte range come first, because the line splitting below relies on
 * them; then the status line, then each header line. Three flags record the required headers, and
 * the verdict falls at the blank line. The caller must have collected the whole head and nothing
 * beyond it.
 */
#include "platform/printers/sdcp/sdcp_upgrade.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/text/ascii_text.h"
#include "platform/printers/sdcp/sdcp_identity.h"

namespace tessaline::platform {
namespace {

constexpr std::size_t min_reply_bytes = 4;
constexpr std::size_t max_reply_bytes = 4096;
constexpr std::string_view status_head = "HTTP/1.1 101 ";
// The length of status_head itself, so a reply with an empty reason phrase still passes.
constexpr std::size_t min_status_line = 13;

bool allowed_byte(char c) { return (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n' || c == '\r'; }

// Upper case is missing on purpose: names are lowered before they are tested.
bool name_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Compares whole list items, so "keep-alive, Upgrade" matches and "upgrades" does not.
bool lists_upgrade(std::string_view value) {
  for (;;) {
    const std::size_t comma = value.find(',');
    if (core::ascii_lowered(core::trim_ascii(value.substr(0, comma))) == "upgrade") return true;
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

bool elegoo_sdcp_valid_upgrade(std::string_view reply, std::string_view accept) {
  if (reply.size() < min_reply_bytes || reply.size() > max_reply_bytes) return false;
  // The closing blank line guarantees that every later search for a line end finds one, so the
  // loop needs no test for npos.
  if (reply.substr(reply.size() - 4) != "\r\n\r\n" || !std::all_of(reply.begin(), reply.end(), allowed_byte)) {
    return false;
  }
  const std::size_t status_end = reply.find("\r\n");
  const std::string_view status = reply.substr(0, status_end);
  if (status.size() < min_status_line || status.substr(0, status_head.size()) != status_head) return false;

  bool upgrade = false;
  bool connection = false;
  bool accepted = false;
  std::vector<std::string> seen;
  std::size_t at = status_end + 2;
  for (;;) {
    const std::size_t end = reply.find("\r\n", at);
    const std::string_view line = reply.substr(at, end - at);
    at = end + 2;
    // The first blank line must also be the end of the reply. Bytes after it, such as an early
    // WebSocket frame, lead to refusal.
    if (line.empty()) return at == reply.size() && upgrade && connection && accepted;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string name = core::ascii_lowered(line.substr(0, colon));
    if (name.empty() || !std::all_of(name.begin(), name.end(), name_byte)) return false;
    // Any repeated header is refused, including ones not looked at below. Names are already in
    // lower case, so "Upgrade" and "upgrade" count as the same.
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) return false;
    seen.push_back(name);
    const std::string_view value = core::trim_ascii(line.substr(colon + 1));
    // The byte check at the top let tabs and lone CR or LF through; inside a value they are
    // refused here.
    if (std::any_of(value.begin(), value.end(), [](char c) { return c < 0x20 || c == 0x7F; })) return false;

    if (name == "upgrade") {
      if (core::ascii_lowered(value) != "websocket") return false;
      upgrade = true;
    } else if (name == "sec-websocket-accept") {
      // Compared without lowering, since the accept value is Base64, where case matters.
      if (value != accept) return false;
      accepted = true;
    } else if (name == "connection") {
      if (!lists_upgrade(value)) return false;
      connection = true;
    } else if (name == "location" || name == "transfer-encoding" || name == "sec-websocket-extensions" ||
               name == "sec-websocket-protocol") {
      return false;
    } else if (name == "content-length" && value != "0") {
      return false;
    }
  }
}

}  // namespace tessaline::platform
