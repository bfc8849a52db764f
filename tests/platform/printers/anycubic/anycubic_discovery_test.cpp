// How discovery recognises Anycubic printers: SSDP replies, the tally of one
// search, the "/info" probe's outcome words and the identity with its verdict.
#include "platform/printers/anycubic/anycubic_discovery.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/trace_json.h"

namespace {

using tessaline::core::PrinterProtocol;
using tessaline::platform::AnycubicDiscoveryCandidate;
using tessaline::platform::AnycubicDiscoverySummary;
using tessaline::platform::AnycubicSsdpEvidence;
using tessaline::platform::PrinterDiscoveryIdentity;
using tessaline::platform::PrusaLinkError;
using tessaline::platform::PrusaLinkHttpResponse;
using tessaline::platform::discovery_anycubic_identity;
using tessaline::platform::discovery_anycubic_ssdp_candidate;

// Address that most replies arrive from. It equals the host in location_line, so a location passes
// the same-host check unless a test changes one side.
constexpr const char* sender = "192.168.1.40";

// Joins the first line, the headers and the closing blank line. Headers must bring their own CRLF:
// with "ST: ac:3dprinter\r\n" the result is "HTTP/1.1 200 OK\r\nST: ac:3dprinter\r\n\r\n". Headers
// passed without it would run into the blank line.
std::string reply(const std::string& headers, const std::string& first = "HTTP/1.1 200 OK") {
  return first + "\r\n" + headers + "\r\n";
}

// Names the sender's own host, so on its own it is enough to be accepted; appended twice it
// becomes the duplicate-location case.
const std::string location_line = "LOCATION: http://192.168.1.40:18910/info\r\n";

// One sign is enough: an ST, NT or USN that names the printer target, or a location on the
// sender's own "/info". The rows vary one thing at a time around such a reply, so a changed
// verdict points at one rule.
TEST(AnycubicSsdp, RepliesThatAnnounceAnAnycubicPrinter) {
  struct Case {
    const char* name;
    std::string reply;
    bool accepted;
  };
  // The USN rows bracket a length limit: "uuid:" is 5 bytes and "::ac:3dprinter" 14, so 170 filler
  // bytes give 189 and pass, while 180 give 199 and fail. The NUL row passes an explicit length to
  // std::string, because the constructor from a bare pointer would stop at the NUL and the byte
  // under test would be lost.
  const Case cases[] = {
      {"ST", reply("ST: ac:3dprinter\r\n"), true},
      {"NT of a NOTIFY", reply("NT: urn:ac:3dprinter:2\r\n", "NOTIFY * HTTP/1.1"), true},
      {"upper case", reply("St: AC:3DPRINTER\r\n"), true},
      {"USN", reply("USN: uuid:ABC::urn:ac:3dprinter\r\n"), true},
      {"location alone", reply(location_line), true},
      {"location with a query", reply("Location: http://192.168.1.40:18910/info?a=b\r\n"), true},
      {"leading zero version", reply("ST: ac:3dprinter:0\r\n"), false},
      {"six-digit version", reply("ST: ac:3dprinter:123456\r\n"), false},
      {"other target", reply("ST: upnp:rootdevice\r\n"), false},
      {"USN with an empty device", reply("USN: uuid:::ac:3dprinter\r\n"), false},
      {"USN with a dot", reply("USN: uuid:a.b::ac:3dprinter\r\n"), false},
      {"USN of 189 bytes", reply("USN: uuid:" + std::string(170, 'a') + "::ac:3dprinter\r\n"), true},
      {"USN of 199 bytes", reply("USN: uuid:" + std::string(180, 'a') + "::ac:3dprinter\r\n"), false},
      {"other status line", reply("ST: ac:3dprinter\r\n", "HTTP/1.1 404 Not Found"), false},
      {"no line feed", "HTTP/1.1 200 OK", false},
      {"nothing after the first line", "HTTP/1.1 200 OK\n", false},
      {"header without a colon", reply("ST ac:3dprinter\r\n"), false},
      {"NUL byte", reply(std::string("ST: ac:3dprinter\r\nX: \0\r\n", 25)), false},
  };
  // The evidence pointer may be null when the caller wants just the verdict.
  for (const Case& c : cases) {
    EXPECT_EQ(discovery_anycubic_ssdp_candidate(c.reply, sender, nullptr), c.accepted) << c.name;
  }
}

// A location that is present but unusable refuses the reply even when the ST line is good. The
// evidence flag then separates a refused Anycubic reply from one of an unrelated device.
TEST(AnycubicSsdp, TheLocationMustBeTheSendersOwnInfo) {
  struct Case {
    const char* name;
    std::string reply;
    bool rejected;  // counts as a rejected location
  };
  // The first two rows carry the same foreign host and differ in the ST line: with it the location
  // counts as rejected, without it the reply is just another device's. The last three name the
  // sender's host and count without an ST line. Two locations are refused even though both are
  // identical and valid alone.
  const Case cases[] = {
      {"another host, Anycubic signs", reply("ST: ac:3dprinter\r\nLOCATION: http://192.168.1.41:18910/info\r\n"), true},
      {"another host, no signs", reply("LOCATION: http://192.168.1.41:18910/info\r\n"), false},
      {"a fragment", reply("LOCATION: http://192.168.1.40:18910/info?a#b\r\n"), true},
      {"a blank inside", reply("LOCATION: http://192.168.1.40:18910/info?a b\r\n"), true},
      {"two locations", reply(location_line + location_line), true},
  };
  for (const Case& c : cases) {
    // Fresh evidence for each row, so a flag set by an earlier reply cannot satisfy a later
    // expectation.
    AnycubicSsdpEvidence evidence;
    EXPECT_FALSE(discovery_anycubic_ssdp_candidate(c.reply, sender, &evidence)) << c.name;
    EXPECT_EQ(evidence.location_rejected, c.rejected) << c.name;
  }
}

// The query is decoded first and then mapped onto a known label, so "anycubic%20kobra%20s1"
// becomes "anycubic kobra s1" and ends as "Kobra S1".
TEST(AnycubicSsdp, TheLocationQueryNamesTheModel) {
  struct Case {
    std::string query;
    std::string model;
  };
  // Both "%20" and "+" stand for a blank, and modelName need not come first. A cut-off escape, a
  // repeated modelName or a text without a known label leaves the model empty.
  const Case cases[] = {
      {"modelName=Kobra%203%20Max", "Kobra 3 Max"},
      {"x=1&modelName=Kobra+3+Max", "Kobra 3 Max"},
      {"modelName=anycubic%20kobra%20s1", "Kobra S1"},
      {"modelName=Kobra%2", ""},
      {"modelName=Kobra%203%20Max&modelName=Kobra%203", ""},
      {"modelName=" + std::string(101, 'a'), ""},
      {"modelName=Unknown", ""},
  };
  for (const Case& c : cases) {
    AnycubicSsdpEvidence evidence;
    // The reply has to be accepted in the rows with an empty model too: a bad model name costs the
    // label, not the printer.
    ASSERT_TRUE(discovery_anycubic_ssdp_candidate(
        reply("LOCATION: http://192.168.1.40:18910/info?" + c.query + "\r\n"), sender, &evidence))
        << c.query;
    EXPECT_EQ(std::string(evidence.model), c.model) << c.query;
  }
}

TEST(AnycubicSsdp, SendersAndSizesAreChecked) {
  const std::string good = reply("ST: ac:3dprinter\r\n");
  // Loopback, a zero first octet, an octet with a leading zero, a multicast address and no address
  // at all. The reply itself is good, so each refusal comes from the sender.
  for (const char* bad : {"127.0.0.1", "0.1.2.3", "192.168.01.40", "224.0.0.1", ""}) {
    EXPECT_FALSE(discovery_anycubic_ssdp_candidate(good, bad, nullptr)) << bad;
  }
  std::string padded = reply("ST: ac:3dprinter\r\nX: " + std::string(1536, 'a') + "\r\n");
  padded.resize(1536);
  EXPECT_TRUE(discovery_anycubic_ssdp_candidate(padded, sender, nullptr));
  EXPECT_FALSE(discovery_anycubic_ssdp_candidate(padded + "a", sender, nullptr));

  // Nothing may follow the 32nd header line, not even the closing blank line.
  std::string headers;
  // With the ST line these make 31 headers, which pass together with the closing blank line. The
  // second reply adds one more X, so its blank line comes after the 32nd header and it is refused.
  for (int i = 0; i < 30; ++i) headers += "X: 1\r\n";
  EXPECT_TRUE(discovery_anycubic_ssdp_candidate(reply("ST: ac:3dprinter\r\n" + headers), sender, nullptr));
  EXPECT_FALSE(discovery_anycubic_ssdp_candidate(reply("ST: ac:3dprinter\r\nX: 1\r\n" + headers), sender, nullptr));
}

// The return value of observe says whether the reply was an Anycubic one. Refused replies go into
// one of two counters and leave the candidates alone.
TEST(AnycubicSsdp, TheSummaryCountsRepliesAndKeepsOneCandidatePerSender) {
  AnycubicDiscoverySummary summary;
  EXPECT_TRUE(summary.observe(reply("ST: ac:3dprinter\r\n"), sender));
  // Same sender as before: no second candidate is added, but the model missing from the first
  // reply is filled in.
  EXPECT_TRUE(summary.observe(reply("LOCATION: http://192.168.1.40:18910/info?modelName=Kobra%203\r\n"), sender));
  // The foreign location raises rejected_location, and the candidate already held for this sender
  // stays.
  EXPECT_FALSE(summary.observe(reply("ST: ac:3dprinter\r\nLOCATION: http://10.0.0.1:18910/info\r\n"), sender));
  EXPECT_FALSE(summary.observe(reply("ST: upnp:rootdevice\r\n"), sender));
  ASSERT_EQ(summary.candidates.size(), 1u);
  EXPECT_STREQ(summary.candidates[0].address, sender);
  EXPECT_STREQ(summary.candidates[0].model, "Kobra 3");
  EXPECT_EQ(summary.rejected_location, 1u);
  EXPECT_EQ(summary.other_replies, 1u);

  // One candidate is held already and the list stops at 24, so hosts 1 to 23 fit and land at the
  // index equal to their number. Replies 24 to 30 still return true, because they are recognised
  // even though they are not stored.
  for (int host = 1; host <= 30; ++host) {
    EXPECT_TRUE(summary.observe(reply("ST: ac:3dprinter\r\n"), "10.0.0." + std::to_string(host)));
  }
  EXPECT_EQ(summary.candidates.size(), 24u);
  EXPECT_STREQ(summary.candidates[23].address, "10.0.0.23");
}

// record_probe turns the transport error, the HTTP status, the encoding and the caller's
// identified flag into one outcome word plus the status to store.
TEST(AnycubicSsdp, ProbeOutcomes) {
  struct Case {
    PrusaLinkError error;
    std::uint32_t status;
    const char* encoding;
    bool identified;
    const char* outcome;
    std::uint16_t recorded;
  };
  // A transport error decides before the status does: BadResponse with 200 is still
  // "transport_error", though the 200 is recorded. Cancelled gives "probe_limit", the word a
  // candidate also has before it is probed. The encoding "identity" means unencoded, so it passes
  // on to the identity check. A status of 600 is stored as 0 and does not count as "http_status".
  const Case cases[] = {
      {PrusaLinkError::None, 200, "", true, "verified", 200},
      {PrusaLinkError::None, 404, "", false, "http_status", 404},
      {PrusaLinkError::None, 200, "gzip", false, "unsupported_encoding", 200},
      {PrusaLinkError::None, 200, "identity", false, "identity_unrecognized", 200},
      {PrusaLinkError::TimedOut, 0, "", false, "timeout", 0},
      {PrusaLinkError::Cancelled, 0, "", false, "probe_limit", 0},
      {PrusaLinkError::TransportFailed, 0, "", false, "transport_error", 0},
      {PrusaLinkError::BadResponse, 200, "", false, "transport_error", 200},
      {PrusaLinkError::None, 600, "", false, "identity_unrecognized", 0},
  };
  for (const Case& c : cases) {
    AnycubicDiscoveryCandidate candidate;
    PrusaLinkHttpResponse response;
    response.error = c.error;
    response.http_status = c.status;
    response.content_encoding = c.encoding;
    tessaline::platform::record_probe(candidate, response, c.identified);
    EXPECT_STREQ(candidate.outcome, c.outcome);
    EXPECT_EQ(candidate.http_status, c.recorded);
  }
}

TEST(AnycubicSsdp, TheSummaryAsTheLinesObject) {
  AnycubicDiscoverySummary summary;
  summary.searches_sent = 2;
  summary.other_replies = 3;
  summary.observe(reply("LOCATION: http://192.168.1.40:18910/info?modelName=Kobra%20S1\r\n"), sender);
  summary.observe(reply("ST: ac:3dprinter\r\n"), "192.168.1.41");
  // Sets the status alone and relies on the default error being None; with a transport error the
  // outcome would not be "http_status".
  PrusaLinkHttpResponse missing;
  missing.http_status = 404;
  tessaline::platform::record_probe(summary.candidates[1], missing, false);
  const tessaline::core::JsonTree json = tessaline::platform::anycubic_ssdp_json(summary);
  ASSERT_TRUE(json);
  // Members without a value are left out: the first candidate was never probed and has no
  // http_status, the second announced no model and has no model member. The text is compared
  // whole, so member order counts too.
  EXPECT_EQ(tessaline::core::print_compact_json(json.get()),
            R"({"searches_sent":2,"rejected_location":0,"other_replies":3,"candidates":[)"
            R"({"address":"192.168.1.40","outcome":"probe_limit","model":"Kobra S1"},)"
            R"({"address":"192.168.1.41","outcome":"http_status","http_status":404}]})");
}

// --- the /info identity ------------------------------------------------------------

std::string info(const std::string& replace_key = "", const std::string& value = "") {
  // Members of a document that passes every check. The values are raw JSON text, quotes included,
  // so a test can replace a string with a number such as 20030.
  const std::pair<const char*, std::string> members[] = {
      {"modelId", R"("20025")"},
      {"modelName", R"("Kobra 3 Max")"},
      {"deviceType", R"("fdm")"},
      {"firmwareVersion", R"("2.4.1")"},
      {"ctrlType", R"("lan")"},
      {"cn", R"("CN0042XY")"},
      {"usn", R"("uuid:fdm:0a-1B-2c-3D-4e-5F")"},
      {"token", R"("abcdefghijklmnopQRSTUVWXYZ012345")"},
      {"ctrlInfoUrl", R"("http://192.168.1.40:18910/ctrl")"},
  };
  std::string out = "{";
  for (const auto& [key, text] : members) {
    // A replace_key that matches no member changes nothing, which is how info() with its defaults
    // gives the full document.
    const std::string shown = key == replace_key ? value : text;
    // An empty replacement drops the member altogether; an empty JSON string has to be passed as
    // two quotes instead.
    if (shown.empty()) continue;
    // A size above 1 means a member already follows the brace, so the comma stays right even when
    // the first member is dropped.
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(key) + "\":" + shown;
  }
  return out + "}";
}

TEST(AnycubicInfo, AnEligibleLanPrinter) {
  const std::optional<PrinterDiscoveryIdentity> identity = discovery_anycubic_identity(info(), sender);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->protocol, PrinterProtocol::anycubic_kobra_signed);
  EXPECT_TRUE(identity->supported);
  EXPECT_TRUE(identity->eligible);
  EXPECT_EQ(identity->model, "Kobra 3 Max");
  EXPECT_EQ(identity->advertised_model, "Kobra 3 Max");
  EXPECT_EQ(identity->model_id, "20025");
  EXPECT_EQ(identity->serial, "CN0042XY");
  EXPECT_EQ(identity->firmware_version, "2.4.1");
  EXPECT_EQ(identity->control_mode, "lan");
  EXPECT_TRUE(identity->brand.empty());
  // The verdict lists the JSON type of each field it looked at and not its value. "version" is
  // reported as missing because info() never writes it, and the control endpoint counts as
  // same-source because its host is the sender.
  EXPECT_EQ(identity->evidence,
            R"({"recognition":"anycubic_info","bootstrap_reason":"eligible","same_source_control_endpoint":true,)"
            R"("field_types":[{"field":"modelId","type":"string"},{"field":"modelName","type":"string"},)"
            R"({"field":"deviceType","type":"string"},{"field":"firmwareVersion","type":"string"},)"
            R"({"field":"version","type":"missing"},{"field":"ctrlType","type":"string"},)"
            R"({"field":"cn","type":"string"},{"field":"usn","type":"string"},{"field":"token","type":"string"},)"
            R"({"field":"ctrlInfoUrl","type":"string"}]})");
  // The token, usn and cn never reach the verdict.
  EXPECT_EQ(identity->evidence.find("abcdefghijklmnop"), std::string::npos);
  EXPECT_EQ(identity->evidence.find("0a-1B"), std::string::npos);
  EXPECT_EQ(identity->evidence.find("CN0042XY"), std::string::npos);
}

// Each row replaces one member of the good document. The identity is still returned, so a printer
// that cannot be used yet is reported with its reason rather than dropped.
TEST(AnycubicInfo, BootstrapReasons) {
  struct Case {
    const char* key;
    std::string value;
    const char* reason;
  };
  // A model id may be a number, so 20030 stays eligible while 0 does not. "cloud" is a known mode
  // with LAN control off, whereas "wifi" is no known mode, hence two different reasons.
  const Case cases[] = {
      {"ctrlType", R"("cloud")", "lan_mode_disabled"},
      {"modelId", "20030", "eligible"},
      {"modelId", "0", "invalid_model_id"},
      {"deviceType", R"("resin")", "invalid_device_type"},
      {"cn", R"("CN.42")", "invalid_serial"},
      {"usn", R"("uuid:fdm:0a-1B")", "invalid_usn"},
      {"token", "12345", "invalid_token"},
      {"ctrlInfoUrl", R"("http://192.168.1.9:18910/ctrl")", "unsafe_control_endpoint"},
      {"ctrlType", R"("wifi")", "unknown_control_mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    const std::optional<PrinterDiscoveryIdentity> identity = discovery_anycubic_identity(info(c.key, c.value), sender);
    ASSERT_TRUE(identity);
    // The closing quote belongs to the search text, so a longer reason that merely starts with the
    // expected word does not match.
    EXPECT_NE(identity->evidence.find(std::string(R"("bootstrap_reason":")") + c.reason + "\""), std::string::npos)
        << identity->evidence;
    EXPECT_EQ(identity->eligible, std::string(c.reason) == "eligible");
  }
  // A token of the wrong type shows up as its type, "number", again without the value.
  const std::optional<PrinterDiscoveryIdentity> numbered = discovery_anycubic_identity(info("token", "12345"), sender);
  EXPECT_NE(numbered->evidence.find(R"({"field":"token","type":"number"})"), std::string::npos);
}

TEST(AnycubicInfo, WhichDocumentsGiveAnIdentityAtAll) {
  // A filament printer needs a good usn, or a model id, model name and control type.
  EXPECT_TRUE(discovery_anycubic_identity(info("modelId", R"("")"), sender));
  // The usn is bad here, but the model id, model name and control type are all present and carry
  // the identity.
  EXPECT_TRUE(discovery_anycubic_identity(info("usn", R"("x")"), sender));
  // The document is good; the leading zero in the sender's last octet is enough to refuse it.
  EXPECT_FALSE(discovery_anycubic_identity(info(), "192.168.1.040"));
  // Fails both ways in: the usn is malformed, and the model id is empty with no model name or
  // control type beside it.
  const std::string bare_fdm = R"({"deviceType":"fdm","usn":"x","modelId":""})";
  EXPECT_FALSE(discovery_anycubic_identity(bare_fdm, sender));
  // Another device type only with all three.
  EXPECT_TRUE(discovery_anycubic_identity(info("deviceType", R"("resin")"), sender));
  // A well-formed usn counts for "fdm" alone, so it does not help another device type.
  EXPECT_FALSE(discovery_anycubic_identity(R"({"deviceType":"resin","usn":"uuid:fdm:0a-1B-2c-3D-4e-5F"})", sender));
  EXPECT_FALSE(discovery_anycubic_identity("not json", sender));

  // A name of blanks counts as no name: the model falls back to the brand, and advertised_model
  // stays empty instead of holding the blanks.
  const std::optional<PrinterDiscoveryIdentity> blank = discovery_anycubic_identity(info("modelName", R"("   ")"), sender);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->model, "Anycubic");
  EXPECT_TRUE(blank->advertised_model.empty());

  // Drops firmwareVersion and inserts "version" right after the opening brace, giving
  // {"version":"1.9","modelId":... . This shows that "version" stands in when firmwareVersion is
  // missing.
  const std::optional<PrinterDiscoveryIdentity> versioned =
      discovery_anycubic_identity(info("firmwareVersion", "").insert(1, R"("version":"1.9",)"), sender);
  ASSERT_TRUE(versioned);
  EXPECT_EQ(versioned->firmware_version, "1.9");
}

}  // namespace
