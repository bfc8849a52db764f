/*
 * Tests the functions that decide, from the raw bytes a device sends, whether it is a known
 * printer and which one. Advertisement datagrams yield serial, model and name; JSON replies yield
 * either a yes or no or a filled identity. A recurring pattern is to show that a well-formed
 * message passes, then to alter it in one place and expect a refusal, with some values exactly on
 * a limit accepted. The samples and helpers at the top are shared, so changing one can affect
 * several tests.
 */
#include "platform/discovery/discovery_recognisers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tessaline::core::PrinterProtocol;
using namespace tessaline::platform;

namespace {

const std::string bambu_target = "urn:bambulab-com:device:3dprinter:1";

// Joins the first line and the headers with CR LF. The closing blank line can be left off, which
// gives a datagram cut short after its last complete header.
std::string advert(const std::vector<std::string>& headers, const std::string& first = "NOTIFY * HTTP/1.1",
                   bool close = true) {
  std::string s = first + "\r\n";
  for (const std::string& h : headers) s += h + "\r\n";
  if (close) s += "\r\n";
  return s;
}

// Works only for an object with at least one member, since its opening brace is dropped and a
// comma put in front of the rest. For a 36-byte body and a size of 16384, head takes 8 bytes and
// rest 37, leaving 16339 filler bytes. The size must be at least head plus rest, or the unsigned
// subtraction wraps.
std::string pad_to(std::string json, std::size_t size) {
  // Fills a top-level string member so that the body is exactly `size` bytes.
  const std::string head = "{\"pad\":\"";
  const std::string rest = "\"," + json.substr(1);
  return head + std::string(size - head.size() - rest.size(), 'x') + rest;
}

// A status that passes as it stands. The empty model and state are allowed, and stateCode sits on
// its upper limit.
const std::string tiny_maker_status =
    R"({"ok":true,"stateCode":255,"currentLayer":3,"totalLayers":10,"firmwareVersion":"1.2.3",)"
    R"("model":"","busy":false,"paused":false,"dryRun":true,"sdJob":"part.sl1","state":""})";

const std::string cc2_reply =
    R"({"id":0,"result":{"machine_model":"Centauri Carbon 2","brand_name":"","sn":"AB_12-x",)"
    R"("lan_status":true,"token_status":1,"software_version":{"ota_version":"1.0.2"}}})";

const std::string sdcp_attributes =
    R"({"Id":"0123456789ABCDEF","Data":{"MainboardID":"ABCDEF0123456789","MachineName":"Saturn 4",)"
    R"("BrandName":"UNIFORMATION","FirmwareVersion":"V1.4","ProtocolVersion":"V3.0.0"}})";

}  // namespace

TEST(DiscoveryBambuAdvertisement, ReadsSerialModelAndName) {
  // Header names match in any case, blanks and tabs around a value are dropped, unknown headers
  // are skipped, and whatever follows the blank line is ignored.
  auto a = discovery_bambu_advertisement(advert({"NT: " + bambu_target, "uSn:\t01P00A123456789 ",
                                                 "DevModel.bambu.com: C11", "devname.bambu.com: Shop P1P",
                                                 "Location: 10.0.0.5"}) +
                                         "ignored trailing bytes");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->serial, "01P00A123456789");
  EXPECT_EQ(a->model, "C11");
  EXPECT_EQ(a->name, "Shop P1P");

  // The reply form: ST instead of NT, no blank after the colon, a serial of the least length, 8,
  // and an empty name. A missing model reads as empty too.
  a = discovery_bambu_advertisement(
      advert({"ST:" + bambu_target, "USN: abcdefgh", "devname.bambu.com:"}, "HTTP/1.1 200 OK"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->serial, "abcdefgh");
  EXPECT_EQ(a->model, "");
  EXPECT_EQ(a->name, "");
}

// The label tells which check is missing if a row gets through. A second USN is refused even when
// it repeats the same value, and so is ST together with NT.
TEST(DiscoveryBambuAdvertisement, RefusesEveryBrokenRule) {
  const std::string st = "ST: " + bambu_target;
  const std::string usn = "USN: 01P00A123456789";
  struct Case {
    const char* what;
    std::string datagram;
  };
  const Case cases[] = {
      {"header block not closed", advert({st, usn}, "NOTIFY * HTTP/1.1", false)},
      {"last header without CR LF", "NOTIFY * HTTP/1.1\r\n" + st + "\r\n" + usn},
      {"bare LF line ends", "NOTIFY * HTTP/1.1\n" + st + "\n" + usn + "\n\n"},
      {"other first line", advert({st, usn}, "M-SEARCH * HTTP/1.1")},
      {"first line in lower case", advert({st, usn}, "http/1.1 200 OK")},
      {"nothing after first line", "HTTP/1.1 200 OK\r\n"},
      {"st and nt", advert({st, "NT: " + bambu_target, usn})},
      {"usn twice", advert({st, usn, usn})},
      {"line without colon", advert({st, usn, "garbage"})},
      {"blank before usn name", advert({st, " USN: 01P00A123456789"})},
      {"no target", advert({usn})},
      {"other target", advert({"ST: upnp:rootdevice", usn})},
      {"target in other case", advert({"ST: URN:bambulab-com:device:3dprinter:1", usn})},
      {"usn of 7", advert({st, "USN: abcdefg"})},
      {"usn of 33", advert({st, "USN: " + std::string(33, 'a')})},
      {"usn with dash", advert({st, "USN: 01P00A-12345678"})},
      {"devname of 49", advert({st, usn, "devname.bambu.com: " + std::string(49, 'n')})},
      {"devname with control byte", advert({st, usn, "devname.bambu.com: a\x01" "b"})},
      {"devmodel of 97", advert({st, usn, "devmodel.bambu.com: " + std::string(97, 'm')})},
      {"devmodel bad UTF-8", advert({st, usn, "devmodel.bambu.com: \xc3"})},
      {"too long", advert({st, usn, "X: " + std::string(1536, 'x')})},
      {"too short", "\r\n"},
  };
  for (const Case& c : cases) EXPECT_FALSE(discovery_bambu_advertisement(c.datagram)) << c.what;

  // The limits themselves pass.
  EXPECT_TRUE(discovery_bambu_advertisement(advert({st, "USN: " + std::string(32, 'Z'),
                                                    "devname.bambu.com: " + std::string(48, 'n'),
                                                    "devmodel.bambu.com: " + std::string(96, 'm')})));
  // The last four bytes are the header's CR LF and the closing blank line, so the filler goes in
  // front of them, into the value of X. The datagram has 89 bytes at first, so 1447 are added to
  // reach 1536.
  std::string full = advert({st, usn, "X: "});
  full.insert(full.size() - 4, std::string(1536 - full.size(), 'x'));
  ASSERT_EQ(full.size(), 1536u);
  EXPECT_TRUE(discovery_bambu_advertisement(full));
}

// Either sign is enough: a non-empty version text or a flag that is really boolean. So
// klippy_connected may even be "no" when the version is good, while 0 alone doesn't count. Both
// are looked for only inside result, under an object root.
TEST(DiscoveryMoonrakerSignature, VersionOrKlippyFlag) {
  struct Case {
    const char* body;
    bool ok;
  };
  const Case cases[] = {
      {R"({"result":{"moonraker_version":"v0.9.3-1","klippy_connected":"no"}})", true},
      {R"({"result":{"klippy_connected":false}})", true},
      {R"({"result":{"moonraker_version":"","klippy_connected":true}})", true},
      {R"({"result":{"moonraker_version":""}})", false},
      {R"({"result":{"moonraker_version":7}})", false},
      {R"({"result":{"klippy_connected":0}})", false},
      {R"({"result":"moonraker_version"})", false},
      {R"({"moonraker_version":"v1"})", false},
      {R"([{"result":{"klippy_connected":true}}])", false},
  };
  for (const Case& c : cases) EXPECT_EQ(discovery_moonraker_signature(c.body), c.ok) << c.body;

  const std::string long_version = "{\"result\":{\"moonraker_version\":\"" + std::string(129, 'v') +
                                    "\",\"klippy_connected\":true}}";
  EXPECT_TRUE(discovery_moonraker_signature(long_version));  // falls through to the flag
  EXPECT_FALSE(discovery_moonraker_signature(
      "{\"result\":{\"moonraker_version\":\"" + std::string(129, 'v') + "\"}}"));

  // Only the syntax is bounded: a long component list is no reason to refuse.
  std::string components = "[";
  for (int i = 0; i < 200; ++i) components += (i ? ",\"c" : "\"c") + std::to_string(i) + "\"";
  EXPECT_TRUE(discovery_moonraker_signature(R"({"result":{"klippy_connected":true,"components":)" +
                                            components + "]}}"));
}

// For PrusaLink the printer code decides the model first: with 1.4.0 the answer is MK4 even though
// the text says MINI. Without the code, MINI is taken from the text, a bare PrusaLink leaves the
// model empty, and a suffix such as x1 refuses the reply.
TEST(DiscoveryHttpIdentity, FamiliesFromVersionReplies) {
  struct Case {
    const char* body;
    bool recognised;
    PrinterProtocol protocol;
    const char* model;
  };
  // The delimiter j is needed in the rows with TinyMaker, whose text contains the )" that would
  // otherwise end the raw string.
  const Case cases[] = {
      {R"j({"text":"Prusa SLA (TinyMaker)","api":"0.1","server":"x"})j", true, PrinterProtocol::tinymaker,
       "TinyMaker"},
      {R"j({"text":"Prusa SLA (TinyMaker)","api":"0.2","server":"x"})j", false, {}, ""},
      {R"({"text":"OctoPrint 1.9.3","api":"0.1","server":"1.9.3"})", true, PrinterProtocol::octoprint,
       "OctoPrint"},
      {R"({"text":"OctoPrint ","api":"0.1","server":"1.9.3"})", false, {}, ""},
      {R"({"text":"OctoPrint 1.9","api":"0.2","server":"1.9.3"})", false, {}, ""},
      {R"({"text":"PrusaLink","api":"2.0.0","server":"2.1.2"})", true, PrinterProtocol::prusalink, ""},
      {R"({"text":"PrusaLink 0.7.0","api":"2.0.0","server":"2.1.2","printer":"1.4.0"})", true,
       PrinterProtocol::prusalink, "MK4"},
      {R"({"text":"PrusaLink MINI","api":"2.0.0","server":"2.1.2"})", true, PrinterProtocol::prusalink,
       "MINI"},
      {R"({"text":"PrusaLink MINI","api":"2.0.0","server":"2.1.2","printer":"1.4.0"})", true,
       PrinterProtocol::prusalink, "MK4"},
      {R"({"text":"PrusaLink x1","api":"2.0.0","server":"2.1.2"})", false, {}, ""},
      {R"({"text":"PrusaLink0.7","api":"2.0.0","server":"2.1.2"})", false, {}, ""},
      {R"({"text":"prusalink","api":"2.0.0","server":"2.1.2"})", false, {}, ""},
      {R"({"text":"PrusaLink","api":"2.0.0"})", false, {}, ""},
      {R"({"text":"PrusaLink","api":"","server":"2.1.2"})", false, {}, ""},
      {R"({"text":"PrusaLink","api":2,"server":"2.1.2"})", false, {}, ""},
      {R"({"text":"Klipper","api":"0.1","server":"x"})", false, {}, ""},
  };
  for (const Case& c : cases) {
    const auto id = discovery_http_identity(c.body);
    ASSERT_EQ(id.has_value(), c.recognised) << c.body;
    if (!id) continue;
    EXPECT_EQ(id->protocol, c.protocol) << c.body;
    EXPECT_EQ(id->model, c.model) << c.body;
    // A version reply sets supported but leaves eligible false, and serial, brand and firmware
    // version stay empty although the reply carries version numbers.
    EXPECT_TRUE(id->supported);
    EXPECT_FALSE(id->eligible);
    EXPECT_TRUE(id->serial.empty() && id->brand.empty() && id->firmware_version.empty());
  }
  // OctoPrint's server text is bounded tighter than the others.
  EXPECT_FALSE(discovery_http_identity(R"({"text":"OctoPrint 1.9","api":"0.1","server":")" +
                                       std::string(65, '1') + "\"}"));
  // A text beyond 128 bytes reads as empty and so fails.
  EXPECT_FALSE(discovery_http_identity(R"({"text":"PrusaLink 1)" + std::string(120, '0') +
                                       R"(","api":"2","server":"2"})"));
}

TEST(DiscoveryTinyMakerStatus, EveryMemberChecked) {
  EXPECT_TRUE(discovery_tinymaker_status(tiny_maker_status));
  // Swaps the first match in a fresh copy. If the fragment isn't in the sample, find gives npos
  // and replace throws std::out_of_range, so an outdated fragment can't go unnoticed.
  auto with = [](const std::string& from, const std::string& to) {
    std::string s = tiny_maker_status;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // Numbers must be whole and in range: stateCode up to 255, totalLayers below 65536, and
  // currentLayer from 0 to totalLayers, so 11 of 10 fails. Flags must be real booleans, and a
  // missing busy is refused rather than taken as false.
  const std::string refused[] = {
      with("\"ok\":true", "\"ok\":1"),
      with("\"ok\":true", "\"ok\":false"),
      with("255", "256"),
      with("255", "2.5"),
      with("\"currentLayer\":3", "\"currentLayer\":11"),
      with("\"currentLayer\":3", "\"currentLayer\":-1"),
      with("\"totalLayers\":10", "\"totalLayers\":65536"),
      with("\"1.2.3\"", "\"\""),
      with("\"1.2.3\"", "\"" + std::string(65, '1') + "\""),
      with("\"model\":\"\"", "\"model\":\"" + std::string(257, 'm') + "\""),
      with("\"busy\":false,", ""),
      with("\"paused\":false", "\"paused\":0"),
      with("\"dryRun\":true", "\"dryRun\":\"true\""),
      with("\"sdJob\":\"part.sl1\"", "\"sdJob\":null"),
      with("\"state\":\"\"", "\"state\":\"" + std::string(129, 's') + "\""),
  };
  for (const std::string& body : refused) EXPECT_FALSE(discovery_tinymaker_status(body)) << body;
  EXPECT_TRUE(discovery_tinymaker_status(with("\"currentLayer\":3", "\"currentLayer\":10")));
}

TEST(DiscoveryElegooIdentity, Cc2Reply) {
  // The second argument selects the format: true for a CC2 reply, false for an SDCP message.
  auto id = discovery_elegoo_identity(cc2_reply, true);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->protocol, PrinterProtocol::elegoo_cc2);
  EXPECT_EQ(id->model, "Centauri Carbon 2");
  EXPECT_EQ(id->serial, "AB_12-x");
  EXPECT_EQ(id->brand, "ELEGOO");
  EXPECT_TRUE(id->supported);
  // The reply does carry an ota_version, but it isn't taken over as the firmware version.
  EXPECT_EQ(id->firmware_version, "");
  EXPECT_FALSE(discovery_elegoo_identity(cc2_reply, false));  // not an SDCP message

  auto with = [](const std::string& from, const std::string& to) {
    std::string s = cc2_reply;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // A brand given in the reply wins. If it is empty, the model decides: Centauri Carbon 2 and
  // ELEGOO Giga lead to ELEGOO, while Neptune leaves the brand empty.
  EXPECT_EQ(discovery_elegoo_identity(with("\"brand_name\":\"\"", "\"brand_name\":\"Acme\""), true)->brand,
            "Acme");
  EXPECT_EQ(discovery_elegoo_identity(with("Centauri Carbon 2", "Neptune"), true)->brand, "");
  EXPECT_EQ(discovery_elegoo_identity(with("Centauri Carbon 2", "ELEGOO Giga"), true)->brand, "ELEGOO");
  // Both status members may come as a boolean or as a number: lan_status passes as true and 1,
  // token_status as 1 and false. The number 2 and the text "true" are refused further down.
  EXPECT_TRUE(discovery_elegoo_identity(with("\"lan_status\":true", "\"lan_status\":1"), true));
  EXPECT_TRUE(discovery_elegoo_identity(with("\"token_status\":1", "\"token_status\":false"), true));

  const std::string refused[] = {
      with("\"id\":0", "\"id\":1"),
      with("\"id\":0", "\"id\":\"0\""),
      with("\"id\":0,", ""),
      with("AB_12-x", "AB 12"),
      with("AB_12-x", ""),
      with("AB_12-x", std::string(33, 'a')),
      with("\"token_status\":1", "\"token_status\":2"),
      with("\"lan_status\":true", "\"lan_status\":\"true\""),
      with("\"lan_status\":true,", ""),
      with("\"Centauri Carbon 2\"", "\"\""),
      with("\"Centauri Carbon 2\"", "\"" + std::string(81, 'm') + "\""),
  };
  for (const std::string& body : refused) EXPECT_FALSE(discovery_elegoo_identity(body, true)) << body;
  // This format has its own size limit of 4096 bytes, well below the 16384 tested for HTTP
  // replies.
  EXPECT_FALSE(discovery_elegoo_identity(pad_to(cc2_reply, 4097), true));
  EXPECT_TRUE(discovery_elegoo_identity(pad_to(cc2_reply, 4096), true));
}

TEST(DiscoveryElegooIdentity, SdcpAttributes) {
  auto id = discovery_elegoo_identity(sdcp_attributes, false);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->protocol, PrinterProtocol::uniformation_sdcp);
  EXPECT_EQ(id->model, "Saturn 4");
  // The serial is the MainboardID in lower case.
  EXPECT_EQ(id->serial, "abcdef0123456789");
  EXPECT_EQ(id->brand, "UNIFORMATION");
  EXPECT_EQ(id->firmware_version, "V1.4");
  EXPECT_TRUE(id->supported);

  auto with = [](const std::string& from, const std::string& to) {
    std::string s = sdcp_attributes;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // The Id must be 16 hex digits: 15 digits, or a G in the last place, fail. The replacements hit
  // the Id alone, because MainboardID holds the same characters in another order.
  const std::string refused[] = {
      with("\"Id\":\"0123456789ABCDEF\",", ""),
      with("0123456789ABCDEF", "0123456789ABCDE"),
      with("0123456789ABCDEF", "0123456789ABCDEG"),
      with("\"MainboardID\":\"ABCDEF0123456789\",", ""),  // no fallback here
      with("\"Saturn 4\"", "\"\""),
      with("V3.0.0", "V2.0.0"),
  };
  for (const std::string& body : refused) EXPECT_FALSE(discovery_elegoo_identity(body, false)) << body;
}

// A fault in a member nobody asks for is enough: 1e999, far beyond the range of a double, refuses
// an otherwise good version reply.
TEST(DiscoveryRecognisers, HostileBodiesRefusedBeforeAnyMemberIsRead) {
  const std::string version = R"({"text":"PrusaLink","api":"2.0.0","server":"2.1.2"})";
  const std::string moonraker = R"({"result":{"klippy_connected":true}})";
  // Bodies of exactly 16384 bytes must pass first; otherwise the refusal of 16385 below would
  // prove nothing about the size.
  ASSERT_TRUE(discovery_http_identity(pad_to(version, 16384)));
  ASSERT_TRUE(discovery_moonraker_signature(pad_to(moonraker, 16384)));

  // arrays(2) gives [[1]]. Twelve levels of it inside the root object make 13, one more than is
  // allowed.
  auto arrays = [](int levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); };
  // Root, result and ten arrays: twelve levels pass.
  ASSERT_TRUE(discovery_moonraker_signature(R"({"result":{"klippy_connected":true,"n":)" + arrays(10) + "}}"));

  struct Case {
    const char* what;
    std::string version_body;
    std::string moonraker_body;
  };
  const Case cases[] = {
      {"16385 bytes", pad_to(version, 16385), pad_to(moonraker, 16385)},
      {"inner NUL", version.substr(0, 10) + std::string(1, '\0') + version.substr(10),
       moonraker.substr(0, 10) + std::string(1, '\0') + moonraker.substr(10)},
      {"13 levels", R"({"x":)" + arrays(12) + "," + version.substr(1),
       R"({"x":)" + arrays(12) + "," + moonraker.substr(1)},
      {"escaped NUL", R"({"x":"\u0000",)" + version.substr(1), R"({"x":"\u0000",)" + moonraker.substr(1)},
      {"leading zero", R"({"x":01,)" + version.substr(1), R"({"x":01,)" + moonraker.substr(1)},
      {"text after root", version + " x", moonraker + " x"},
      {"empty", "", ""},
      {"array root", "[" + version + "]", "[" + moonraker + "]"},
      {"duplicate key", R"({"text":"OctoPrint 1",)" + version.substr(1), ""},
      {"bad UTF-8", R"({"x":"\xc0\xaf",)" + version.substr(1), ""},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(discovery_http_identity(c.version_body)) << c.what;
    EXPECT_FALSE(discovery_moonraker_signature(c.moonraker_body)) << c.what;
    EXPECT_FALSE(discovery_tinymaker_status(c.version_body)) << c.what;
  }
  // The tree check runs for identities: a wrong-typed or broken value anywhere refuses.
  EXPECT_FALSE(discovery_http_identity(R"({"x":1e999,)" + version.substr(1)));
}
