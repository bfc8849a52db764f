/*
 * Checks which endpoint texts count as a printer on the local network for a given protocol, and
 * how the port text is read. An endpoint is an optional scheme, a host and an optional port, and
 * the protocol decides which schemes and ports it accepts. The tables vary one part while the
 * others stay acceptable, so a refusal points at the part that changed. Hosts are judged by their
 * text alone, with no name lookup expected.
 */
#include "core/documents/local_endpoint.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/host_text.h"

using namespace tessaline::core;

namespace {

constexpr PrinterProtocol moonraker_protocol = PrinterProtocol::moonraker;
constexpr PrinterProtocol bambu = PrinterProtocol::bambu_lan;
constexpr PrinterProtocol prusa = PrinterProtocol::prusalink;
constexpr PrinterProtocol sdcp = PrinterProtocol::elegoo_sdcp;
constexpr PrinterProtocol cc2 = PrinterProtocol::elegoo_cc2;
constexpr PrinterProtocol uni = PrinterProtocol::uniformation_sdcp;
constexpr PrinterProtocol tiny = PrinterProtocol::tinymaker;
constexpr PrinterProtocol octo = PrinterProtocol::octoprint;
constexpr PrinterProtocol anycubic = PrinterProtocol::anycubic_kobra_signed;
constexpr PrinterProtocol formlabs_protocol = PrinterProtocol::formlabs;
constexpr PrinterProtocol creality = PrinterProtocol::creality_lan;

// Shared by both tables. The host table keeps the protocol fixed so that only the host decides.
struct Case {
  const char* endpoint;
  PrinterProtocol protocol;
  bool local;
};

}  // namespace

// The same endpoint can pass for one protocol and fail for another: https is accepted for octo but
// not for tiny. Port 8883 is refused for bambu when written out, though the bare host passes. For
// creality 9999 passes and 09999 does not, while moonraker_protocol accepts 08080. Paths, queries,
// fragments, user names and a second colon are refused, even a lone trailing slash.
TEST(LocalPrinterEndpoint, SchemesAndPortsByProtocol) {
  const Case cases[] = {
      {"192.168.1.20", moonraker_protocol, true},
      {"http://192.168.1.20:7125", moonraker_protocol, true},
      {"https://printer.local", tiny, false},
      {"https://printer.local", octo, true},
      {"http://printer.local", tiny, true},
      {"http://printer.local", octo, true},
      {"192.168.1.20:8883", bambu, false},
      {"192.168.1.20:8883", anycubic, false},
      {"192.168.1.20:8883", formlabs_protocol, false},
      {"192.168.1.20", bambu, true},
      {"192.168.1.20", anycubic, true},
      {"192.168.1.20", formlabs_protocol, true},
      {"192.168.1.20:3030", sdcp, true},
      {"192.168.1.20:3030", uni, true},
      {"192.168.1.20:1883", cc2, true},
      {"10.0.0.5:9999", creality, true},
      {"10.0.0.5:443", creality, true},
      {"10.0.0.5:8080", creality, false},
      {"10.0.0.5:09999", creality, false},
      {"http://10.0.0.5", cc2, false},
      {"10.0.0.5:08080", moonraker_protocol, true},
      {"http://", moonraker_protocol, false},
      {"https://", prusa, false},
      {"HTTP://10.0.0.5", moonraker_protocol, false},
      {"http://10.0.0.5/", prusa, false},
      {"http://10.0.0.5/api", prusa, false},
      {"10.0.0.5?x=1", moonraker_protocol, false},
      {"10.0.0.5#top", moonraker_protocol, false},
      {"user@10.0.0.5", moonraker_protocol, false},
      {"10.0.0.5:80:81", moonraker_protocol, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_local_printer_endpoint(c.endpoint, c.protocol), c.local)
        << c.endpoint << " protocol " << int(c.protocol);
  }
}

// Casting each number from 0 to 255 also covers values without an enumerator. The bad endpoints
// must fail for all of them, so no protocol may skip the port check. 0 and 65536 lie just outside
// the valid range, and a colon with nothing after it is not the same as no port.
TEST(LocalPrinterEndpoint, BadPortsAndUnsupportedProtocolsRefuseEverything) {
  for (int p = 0; p < 256; ++p) {
    const auto protocol = static_cast<PrinterProtocol>(p);
    for (const char* endpoint : {"10.0.0.5:0", "10.0.0.5:65536", "10.0.0.5:", "10.0.0.5:80x", ""}) {
      EXPECT_FALSE(is_local_printer_endpoint(endpoint, protocol)) << endpoint << " " << p;
    }
    // Values 0 to 11 without 5 are accepted, eleven in all. A newly supported protocol has to be
    // added here.
    const bool supported = p <= 11 && p != 5;
    EXPECT_EQ(is_local_printer_endpoint("192.168.1.20", protocol), supported) << p;
  }
}

TEST(LocalPrinterEndpoint, HostsTable) {
  const Case cases[] = {
      {"8.8.8.8", moonraker_protocol, false},
      {"127.0.0.1", moonraker_protocol, false},
      {"172.32.0.1", moonraker_protocol, false},
      {"192.169.0.1", moonraker_protocol, false},
      {"172.16.0.1", moonraker_protocol, true},
      {"172.31.0.1", moonraker_protocol, true},
      {"169.254.3.4", moonraker_protocol, true},
      {"10.0.0", moonraker_protocol, false},
      {"10.0.0.1.5", moonraker_protocol, false},
      {"10.0.0.256", moonraker_protocol, false},
      {"printer.lan", moonraker_protocol, false},
      {"printer.LOCAL", moonraker_protocol, false},
      {"printer.local", moonraker_protocol, true},
      {"a.b.local", moonraker_protocol, true},
      {"printer", moonraker_protocol, true},
      {"Voron-2", moonraker_protocol, true},
      {".local", moonraker_protocol, false},
      {"a..local", moonraker_protocol, false},
      {"-x.local", moonraker_protocol, false},
      {"x-.local", moonraker_protocol, false},
      {"-printer", moonraker_protocol, false},
      {"under_score", moonraker_protocol, false},
      {"printer.local.", moonraker_protocol, false},
      {"0xbeefprinter", moonraker_protocol, true},
      {"0x1g", moonraker_protocol, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_local_printer_endpoint(c.endpoint, c.protocol), c.local) << c.endpoint;
  }
  // 63 bytes is the DNS limit for one label.
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  EXPECT_TRUE(is_local_printer_endpoint(label63, moonraker_protocol));
  EXPECT_FALSE(is_local_printer_endpoint(label64, moonraker_protocol));
}

// Resolvers (inet_aton, URL parsers) read these texts as addresses other than
// the private one they seem to be, or as any address at all; none is local.
TEST(LocalPrinterEndpoint, NumericShorthandIsNeverLocal) {
  for (const char* host : {"134744072", "167772161", "10", "0", "0x7f000001", "0X0A000001", "0x",
                           "0xa", "010.0.0.1", "10.010.0.1", "192.168.01.1", "00.0.0.0", "10.00.0.1",
                           "10.1", "192.168.1", "10.0.1", "0x0a.0.0.1", "0xa.0.0.1", "012.1.1.1",
                           "10.0.0.0x1", "10.0.0.1."}) {
    EXPECT_FALSE(is_local_printer_endpoint(host, moonraker_protocol)) << host;
    // The same host with a scheme and port must not get past the check by another route.
    EXPECT_FALSE(is_local_printer_endpoint(std::string("http://") + host + ":7125", moonraker_protocol))
        << host;
    EXPECT_FALSE(is_local_printer_endpoint(host, bambu)) << host;
  }
  EXPECT_TRUE(is_local_printer_endpoint("10.0.0.1", moonraker_protocol));
  EXPECT_TRUE(is_local_printer_endpoint("10.0.0.0", moonraker_protocol));
}

// Leading zeros are allowed in any number, so the length of the text cannot serve as the limit:
// twenty digits ending in 1 give 1. Twenty nines exceed even 64 bits, so the range check has to
// act before the sum overflows. Zero, signs and spaces give no port.
TEST(HostText, PortNumbers) {
  EXPECT_EQ(port_number("08080"), 8080);
  EXPECT_EQ(port_number("00000000000000000001"), 1);
  EXPECT_EQ(port_number("65535"), 65535);
  EXPECT_FALSE(port_number("65536"));
  EXPECT_FALSE(port_number("99999999999999999999"));
  EXPECT_FALSE(port_number("0"));
  EXPECT_FALSE(port_number(""));
  EXPECT_FALSE(port_number("+80"));
  EXPECT_FALSE(port_number(" 80"));
}
