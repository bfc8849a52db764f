/*
 * Runs discover_http_printer against a scripted peer and checks both the identity it returns and
 * the chain of requests that led to it. /server/info is asked first; if it does not show
 * Moonraker, /api/version follows, and its reply decides whether /api/status or the index page is
 * fetched as further proof. The probe reads the peer's own clock, which moves by the scripted
 * duration of a request, so nothing waits in real time and deadlines can be compared as exact
 * numbers. Tests go through Probe::run, which also checks the rules common to all requests.
 */
#include "platform/discovery/http_identity_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/scripted_http_peer.h"

using namespace tessaline::platform;
using tessaline::core::PrinterProtocol;

namespace {

constexpr const char* origin = "http://10.0.0.5:7125";
constexpr std::uint64_t start = 1000;
// Deadlines are absolute times on the peer's clock, not durations: 1000 + 4500 = 5500.
constexpr std::uint64_t deadline = start + 4500;

const std::string moonraker_info =
    R"({"result":{"klippy_connected":true,"klippy_state":"ready","moonraker_version":"v0.9.3"}})";
const std::string octo_print_version = R"({"api":"0.1","server":"1.10.2","text":"OctoPrint 1.10.2"})";
// The json delimiter is needed because the text itself contains a closing parenthesis followed by
// a quote, which would end a plain raw string early.
const std::string tiny_maker_version = R"json({"api":"0.1","server":"2.1.0","text":"Prusa SLA (TinyMaker)"})json";
const std::string tiny_maker_status =
    R"({"ok":true,"stateCode":9,"currentLayer":0,"totalLayers":0,"firmwareVersion":"1.2",)"
    R"("model":"TM-1","busy":false,"paused":false})";
const std::string prusa_link_version =
    R"({"api":"2.0.0","server":"2.1.2","text":"PrusaLink","printer":"1.4.0"})";
const std::string digest_challenge =
    R"(Digest realm="Printer API", nonce="abc123", algorithm=MD5, qop="auth")";
const std::string prusa_link_index =
    "<!DOCTYPE html><html><head><title>PrusaLink</title></head><body>"
    "<a href=\"/#dashboard\" class=\"brand-logo\">logo</a><div id=\"telemetry-wrapper\"></div>"
    "</body></html>";

using scripted_http::Reply;

// Status 0 stands for a request that brought back no HTTP reply, with the error saying why.
Reply failed(PrusaLinkError error) { return Reply(0, "", error); }

Reply digest_refusal() {
  Reply r(401, "<html>401</html>");
  r.www_authenticate.push_back(digest_challenge);
  return r;
}

// One probe run against a scripted peer on which every request takes 10 ms
// unless its reply says otherwise.
struct Probe {
  // The member initialisers below run before this body, so http already exists when its clock is
  // set.
  Probe() {
    http.now = start;
    http.ms_per_request = 10;
  }

  // Tests leave paths such as /server/info unscripted and count on the chain moving past them.
  scripted_http::Peer http{origin, Reply(404, "not found")};
  bool cancel_now = false;

  std::optional<PrinterDiscoveryIdentity> run(std::optional<PrinterProtocol> hint = std::nullopt) {
    const std::function<std::uint64_t()> clock = http.clock();
    // The lambda reads the flag and the clock anew on each call, so it also turns true as the
    // scripted time reaches the deadline, not only when a test sets the flag.
    const std::function<bool()> cancel = [this] { return cancel_now || http.now >= deadline; };
    auto result = discover_http_printer(http, origin, hint, deadline, clock, cancel);
    // Holds for any chain: no request may outlast the whole probe, leave the origin it was given,
    // or carry an extra header. rfind with position 0 can match only at the start, so it acts as a
    // prefix test.
    for (const auto& request : http.requests) {
      EXPECT_LE(request.deadline_ms, deadline) << request.url;
      EXPECT_EQ(request.url.rfind(origin, 0), 0u) << request.url;
      EXPECT_TRUE(request.header_name.empty()) << request.url;
    }
    return result;
  }
};

using Paths = std::vector<std::string>;

TEST(HttpIdentityProbe, MoonrakerNamedByPrinterCfgNeedsNoObjectList) {
  Probe probe;
  probe.http.set("/server/info", Reply(200, moonraker_info));
  // The config is requested as a byte range, so 206 is a natural answer; a plain 200 is read just
  // as well in the tests below.
  probe.http.set("/server/files/config/printer.cfg",
                 Reply(206, "# Manufacturer: Voron Design\n# Model: Trident\n[printer]\n"));
  const auto identity = probe.run();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->protocol, PrinterProtocol::moonraker);
  EXPECT_TRUE(identity->supported);
  EXPECT_EQ(identity->brand, "Voron Design");
  EXPECT_EQ(identity->model, "Trident");
  // The config gave both maker and model, so /printer/objects/list is not asked.
  EXPECT_EQ(probe.http.paths(), (Paths{"/server/info", "/server/files/config/printer.cfg"}));

  const PrusaLinkHttpRequest& info = probe.http.requests[0];
  EXPECT_EQ(info.max_bytes, 16384u);
  EXPECT_EQ(info.deadline_ms, start + 1200);
  const PrusaLinkHttpRequest& config = probe.http.requests[1];
  EXPECT_EQ(config.max_bytes, 8192u);
  ASSERT_TRUE(config.range_offset);
  EXPECT_EQ(*config.range_offset, 0u);
  EXPECT_EQ(config.range_length, 8192u);
  // /server/info took 10 ms, so this request starts at 1010 and its own limit of 1000 ms ends at
  // 2010, before the Moonraker budget runs out at 3010.
  EXPECT_EQ(config.deadline_ms, start + 10 + 1000);
}

TEST(HttpIdentityProbe, MoonrakerFallsBackToObjectListWithinItsBudget) {
  Probe probe;
  probe.http.set("/server/info", Reply(200, moonraker_info));
  // A compressed printer.cfg counts as unread; the object list still identifies.
  probe.http.set("/server/files/config/printer.cfg",
                 Reply(200, "\x1f\x8b...", PrusaLinkError::None, "gzip"));
  // Nothing in this reply spells out a maker or model; both are worked out from the object names.
  probe.http.set("/printer/objects/list",
                 Reply(200, R"({"result":{"objects":["fm175xx_reader","flow_calibrator","mcu e3"]}})"));
  const auto identity = probe.run();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->brand, "Snapmaker");
  EXPECT_EQ(identity->model, "U1");
  // The assertion guards the index below. The object list is asked at about 1020 but must end at
  // 3010, because the budget is not restarted for each follow-up.
  ASSERT_EQ(probe.http.requests.size(), 3u);
  // The Moonraker budget (2 s from the end of /server/info) bounds both follow-ups.
  EXPECT_EQ(probe.http.requests[2].deadline_ms, start + 10 + 2000);
  EXPECT_EQ(probe.http.requests[2].max_bytes, 16384u);
}

TEST(HttpIdentityProbe, MoonrakerWithUnknownMakerIsStillAPrinter) {
  Probe probe;
  probe.http.set("/server/info", Reply(200, moonraker_info));
  // A silent peer uses up the time a request is given: the config runs from 1010 to 2010, and the
  // object list then has what remains until 3010.
  probe.http.set("/server/files/config/printer.cfg", scripted_http::silent());
  probe.http.set("/printer/objects/list", scripted_http::silent());
  const auto identity = probe.run();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->protocol, PrinterProtocol::moonraker);
  // The reply to /server/info is proof enough of a Moonraker printer; failed follow-ups cost only
  // the maker and model.
  EXPECT_TRUE(identity->model.empty());
  EXPECT_TRUE(identity->brand.empty());
  // Both follow-ups together stayed inside the 2 s Moonraker budget.
  EXPECT_LE(probe.http.now, start + 10 + 2000);
}

TEST(HttpIdentityProbe, MoonrakerTextsAreCutAtEightyBytesOnACharacterBoundary) {
  Probe probe;
  probe.http.set("/server/info", Reply(200, moonraker_info));
  // 79 ASCII bytes then a two-byte character that byte 80 would split.
  const std::string model = std::string(79, 'M') + "\xC3\xA9" + "tail";
  probe.http.set("/server/files/config/printer.cfg",
                 Reply(200, "# Manufacturer: " + std::string(120, 'B') + "\n# Model: " + model + "\n"));
  const auto identity = probe.run();
  ASSERT_TRUE(identity);
  // The brand is plain ASCII, so its 120 bytes are cut at exactly 80. The model stops at 79, since
  // keeping byte 80 would leave half a character.
  EXPECT_EQ(identity->brand, std::string(80, 'B'));
  EXPECT_EQ(identity->model, std::string(79, 'M'));

  Probe broken;
  broken.http.set("/server/info", Reply(200, moonraker_info));
  // The byte 0xFF cannot occur in UTF-8, so the model is dropped, yet the line after it is still
  // read. The two lines also stand in the opposite order from the config above, which makes no
  // difference.
  broken.http.set("/server/files/config/printer.cfg", Reply(200, "# Model: K\xFF\n# Manufacturer: Q\n"));
  const auto shown = broken.run();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->model, "");  // not UTF-8: never reaches a JSON line
  EXPECT_EQ(shown->brand, "Q");
}

TEST(HttpIdentityProbe, OctoPrintAndTinyMakerByTheirVersionReplies) {
  Probe octo;
  octo.http.set("/api/version", Reply(200, octo_print_version));
  auto identity = octo.run();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->protocol, PrinterProtocol::octoprint);
  // The version number in the reply's text, 1.10.2, is left out of the model.
  EXPECT_EQ(identity->model, "OctoPrint");
  EXPECT_EQ(octo.http.paths(), (Paths{"/server/info", "/api/version"}));

  Probe tiny;
  tiny.http.set("/api/version", Reply(200, tiny_maker_version));
  tiny.http.set("/api/status", Reply(200, tiny_maker_status));
  identity = tiny.run();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->protocol, PrinterProtocol::tinymaker);
  EXPECT_EQ(tiny.http.paths(), (Paths{"/server/info", "/api/version", "/api/status"}));

  // The version text alone does not make a TinyMaker.
  Probe copycat;
  copycat.http.set("/api/version", Reply(200, tiny_maker_version));
  // This status is valid JSON with ok set but has none of the other printer fields, such as
  // stateCode or totalLayers, so the claim in the version text stays unproven.
  copycat.http.set("/api/status", Reply(200, R"({"ok":true})"));
  EXPECT_FALSE(copycat.run());
}

TEST(HttpIdentityProbe, SlowTinyMakerStillGetsItsStatusRequestWithWhatIsLeft) {
  Probe probe;
  probe.http.set("/server/info", scripted_http::silent());  // 1.2 s
  Reply version(200, tiny_maker_version);
  // The silent first request ends at 2200 and this one at 3900, so 1600 ms are left before the
  // overall deadline of 5500.
  version.takes_ms = 1700;  // nearly its whole 1.8 s
  probe.http.set("/api/version", version);
  probe.http.set("/api/status", Reply(200, tiny_maker_status));
  const auto identity = probe.run();
  ASSERT_EQ(probe.http.paths(), (Paths{"/server/info", "/api/version", "/api/status"}));
  // The status request is bounded by the end of the whole probe, and not by what remained of the
  // limit for /api/version.
  EXPECT_EQ(probe.http.requests[2].deadline_ms, deadline);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->protocol, PrinterProtocol::tinymaker);
}

TEST(HttpIdentityProbe, OctoPrintBehindAnApiKeyNeedsItsAdvertisement) {
  // Either status only says that something there wants a key. The body names no product, so the
  // advertisement has to supply the protocol.
  for (std::uint32_t status : {401u, 403u}) {
    Probe hinted;
    hinted.http.set("/api/version", Reply(status, "Forbidden"));
    const auto identity = hinted.run(PrinterProtocol::octoprint);
    ASSERT_TRUE(identity) << status;
    EXPECT_EQ(identity->protocol, PrinterProtocol::octoprint);
    EXPECT_EQ(identity->model, "OctoPrint");
    EXPECT_TRUE(identity->supported);
  }
  Probe plain;
  plain.http.set("/api/version", Reply(403, "Forbidden"));
  // The same refusal without a hint identifies nothing, and with no Digest challenge in it there
  // is no reason to ask for the index page.
  EXPECT_FALSE(plain.run());
  EXPECT_EQ(plain.http.paths(), (Paths{"/server/info", "/api/version"}));
}

TEST(HttpIdentityProbe, PrusaLinkOpenAndBehindDigest) {
  Probe open;
  open.http.set("/api/version", Reply(200, prusa_link_version));
  auto identity = open.run();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->protocol, PrinterProtocol::prusalink);
  // The reply holds no model name; MK4 is derived from its printer field, "1.4.0".
  EXPECT_EQ(identity->model, "MK4");

  // Without an advertisement the open index page must confirm the challenge.
  Probe digest;
  digest.http.set("/api/version", digest_refusal());
  digest.http.set("/", Reply(200, prusa_link_index));
  identity = digest.run();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->protocol, PrinterProtocol::prusalink);
  // A refused version reply gives no printer field, so the model stays empty although the protocol
  // is known.
  EXPECT_TRUE(identity->model.empty());
  EXPECT_TRUE(identity->supported);
  EXPECT_EQ(digest.http.paths(), (Paths{"/server/info", "/api/version", "/"}));
  EXPECT_EQ(digest.http.requests[2].max_bytes, 65536u);
  // The index page gets no time of its own: it has to fit into what /api/version left of its
  // limit.
  EXPECT_EQ(digest.http.requests[2].deadline_ms, digest.http.requests[1].deadline_ms);

  // An advertised PrusaLink is taken on any Digest challenge.
  Probe hinted;
  hinted.http.set("/api/version", digest_refusal());
  // The hint replaces the proof by index page, so "/" is missing from the paths below.
  identity = hinted.run(PrinterProtocol::prusalink);
  ASSERT_TRUE(identity);
  EXPECT_EQ(hinted.http.paths(), (Paths{"/server/info", "/api/version"}));

  // Some other Digest-protected server.
  Probe other;
  // The challenge is the same one, realm included, as in the case that succeeded; only the page
  // differs, so the realm alone is not taken as proof.
  other.http.set("/api/version", digest_refusal());
  other.http.set("/", Reply(200, "<html><title>Router</title></html>"));
  EXPECT_FALSE(other.run());
}

TEST(HttpIdentityProbe, HostileOrFailedRepliesIdentifyNothing) {
  struct Case {
    const char* name;
    Reply info;
    Reply version;
  };
  // Several cases carry bodies that would identify a printer if they were read. In "compressed
  // lie" the JSON is plain and only the gzip label rules it out, and in "wrong status" only the
  // status code does.
  const Case cases[] = {
      {"nothing there", failed(PrusaLinkError::TransportFailed), failed(PrusaLinkError::TransportFailed)},
      {"over the cap", failed(PrusaLinkError::BadResponse), failed(PrusaLinkError::BadResponse)},
      {"compressed lie", Reply(200, moonraker_info, PrusaLinkError::None, "gzip"),
       Reply(200, octo_print_version, PrusaLinkError::None, "gzip")},
      {"cut JSON", Reply(200, moonraker_info.substr(0, 30) + ",,}"), Reply(200, R"({"api":"0.1",,})")},
      {"wrong status", Reply(500, moonraker_info), Reply(404, octo_print_version)},
      {"plain web server", Reply(404, "<html/>"), Reply(404, "<html/>")},
  };
  for (const Case& c : cases) {
    Probe probe;
    probe.http.set("/server/info", c.info);
    probe.http.set("/api/version", c.version);
    EXPECT_FALSE(probe.run()) << c.name;
    // A useless /server/info does not end the chain, but after a useless /api/version no further
    // path is tried.
    EXPECT_EQ(probe.http.paths(), (Paths{"/server/info", "/api/version"})) << c.name;
  }
}

TEST(HttpIdentityProbe, CancelAndDeadlineEndTheChain) {
  Probe cancelled;
  // The flag is set before the run. The first request still shows up in the paths, but its valid
  // Moonraker reply must not produce an identity.
  cancelled.cancel_now = true;
  cancelled.http.set("/server/info", Reply(200, moonraker_info));
  EXPECT_FALSE(cancelled.run());
  EXPECT_EQ(cancelled.http.paths(), (Paths{"/server/info"}));

  // A Digest server whose /api/version eats the whole budget gets no index request.
  Probe spent;
  spent.http.set("/api/version", digest_refusal());
  // 2300 ms is more than /server/info (1200 ms) or /api/version (1800 ms) is given, and the index
  // page shares the limit of the latter, so no time is left for it.
  spent.http.ms_per_request = 2300;
  EXPECT_FALSE(spent.run());
  EXPECT_EQ(spent.http.paths(), (Paths{"/server/info", "/api/version"}));
}

}  // namespace
