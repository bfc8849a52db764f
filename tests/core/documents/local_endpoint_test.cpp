#include "core/documents/local_endpoint.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text/host_text.h"

using namespace tessaline::core;

namespace {

constexpr PrinterProtocol kMoonraker = PrinterProtocol::moonraker;
constexpr PrinterProtocol kBambu = PrinterProtocol::bambu_lan;
constexpr PrinterProtocol kPrusa = PrinterProtocol::prusalink;
constexpr PrinterProtocol kSdcp = PrinterProtocol::elegoo_sdcp;
constexpr PrinterProtocol kCc2 = PrinterProtocol::elegoo_cc2;
constexpr PrinterProtocol kUni = PrinterProtocol::uniformation_sdcp;
constexpr PrinterProtocol kTiny = PrinterProtocol::tinymaker;
constexpr PrinterProtocol kOcto = PrinterProtocol::octoprint;
constexpr PrinterProtocol kAnycubic = PrinterProtocol::anycubic_kobra_signed;
constexpr PrinterProtocol kFormlabs = PrinterProtocol::formlabs;
constexpr PrinterProtocol kCreality = PrinterProtocol::creality_lan;

struct Case {
  const char* endpoint;
  PrinterProtocol protocol;
  bool local;
};

}  // namespace

TEST(LocalPrinterEndpoint, SchemesAndPortsByProtocol) {
  const Case cases[] = {
      {"192.168.1.20", kMoonraker, true},
      {"http://192.168.1.20:7125", kMoonraker, true},
      {"https://printer.local", kTiny, false},
      {"https://printer.local", kOcto, true},
      {"http://printer.local", kTiny, true},
      {"http://printer.local", kOcto, true},
      {"192.168.1.20:8883", kBambu, false},
      {"192.168.1.20:8883", kAnycubic, false},
      {"192.168.1.20:8883", kFormlabs, false},
      {"192.168.1.20", kBambu, true},
      {"192.168.1.20", kAnycubic, true},
      {"192.168.1.20", kFormlabs, true},
      {"192.168.1.20:3030", kSdcp, true},
      {"192.168.1.20:3030", kUni, true},
      {"192.168.1.20:1883", kCc2, true},
      {"10.0.0.5:9999", kCreality, true},
      {"10.0.0.5:443", kCreality, true},
      {"10.0.0.5:8080", kCreality, false},
      {"10.0.0.5:09999", kCreality, false},
      {"http://10.0.0.5", kCc2, false},
      {"10.0.0.5:08080", kMoonraker, true},
      {"http://", kMoonraker, false},
      {"https://", kPrusa, false},
      {"HTTP://10.0.0.5", kMoonraker, false},
      {"http://10.0.0.5/", kPrusa, false},
      {"http://10.0.0.5/api", kPrusa, false},
      {"10.0.0.5?x=1", kMoonraker, false},
      {"10.0.0.5#top", kMoonraker, false},
      {"user@10.0.0.5", kMoonraker, false},
      {"10.0.0.5:80:81", kMoonraker, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_local_printer_endpoint(c.endpoint, c.protocol), c.local)
        << c.endpoint << " protocol " << int(c.protocol);
  }
}

TEST(LocalPrinterEndpoint, BadPortsAndUnsupportedProtocolsRefuseEverything) {
  for (int p = 0; p < 256; ++p) {
    const auto protocol = static_cast<PrinterProtocol>(p);
    for (const char* endpoint : {"10.0.0.5:0", "10.0.0.5:65536", "10.0.0.5:", "10.0.0.5:80x", ""}) {
      EXPECT_FALSE(is_local_printer_endpoint(endpoint, protocol)) << endpoint << " " << p;
    }
    const bool supported = p <= 11 && p != 5;
    EXPECT_EQ(is_local_printer_endpoint("192.168.1.20", protocol), supported) << p;
  }
}

TEST(LocalPrinterEndpoint, HostsTable) {
  const Case cases[] = {
      {"8.8.8.8", kMoonraker, false},
      {"127.0.0.1", kMoonraker, false},
      {"172.32.0.1", kMoonraker, false},
      {"192.169.0.1", kMoonraker, false},
      {"172.16.0.1", kMoonraker, true},
      {"172.31.0.1", kMoonraker, true},
      {"169.254.3.4", kMoonraker, true},
      {"10.0.0", kMoonraker, false},
      {"10.0.0.1.5", kMoonraker, false},
      {"10.0.0.256", kMoonraker, false},
      {"printer.lan", kMoonraker, false},
      {"printer.LOCAL", kMoonraker, false},
      {"printer.local", kMoonraker, true},
      {"a.b.local", kMoonraker, true},
      {"printer", kMoonraker, true},
      {"Voron-2", kMoonraker, true},
      {".local", kMoonraker, false},
      {"a..local", kMoonraker, false},
      {"-x.local", kMoonraker, false},
      {"x-.local", kMoonraker, false},
      {"-printer", kMoonraker, false},
      {"under_score", kMoonraker, false},
      {"printer.local.", kMoonraker, false},
      {"0xbeefprinter", kMoonraker, true},
      {"0x1g", kMoonraker, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_local_printer_endpoint(c.endpoint, c.protocol), c.local) << c.endpoint;
  }
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  EXPECT_TRUE(is_local_printer_endpoint(label63, kMoonraker));
  EXPECT_FALSE(is_local_printer_endpoint(label64, kMoonraker));
}

// Resolvers (inet_aton, URL parsers) read these texts as addresses other than
// the private one they seem to be, or as any address at all; none is local.
TEST(LocalPrinterEndpoint, NumericShorthandIsNeverLocal) {
  for (const char* host : {"134744072", "167772161", "10", "0", "0x7f000001", "0X0A000001", "0x",
                           "0xa", "010.0.0.1", "10.010.0.1", "192.168.01.1", "00.0.0.0", "10.00.0.1",
                           "10.1", "192.168.1", "10.0.1", "0x0a.0.0.1", "0xa.0.0.1", "012.1.1.1",
                           "10.0.0.0x1", "10.0.0.1."}) {
    EXPECT_FALSE(is_local_printer_endpoint(host, kMoonraker)) << host;
    EXPECT_FALSE(is_local_printer_endpoint(std::string("http://") + host + ":7125", kMoonraker))
        << host;
    EXPECT_FALSE(is_local_printer_endpoint(host, kBambu)) << host;
  }
  EXPECT_TRUE(is_local_printer_endpoint("10.0.0.1", kMoonraker));
  EXPECT_TRUE(is_local_printer_endpoint("10.0.0.0", kMoonraker));
}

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
