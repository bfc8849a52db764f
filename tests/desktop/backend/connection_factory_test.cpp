#include "desktop/backend/connection_factory.h"

#include <gtest/gtest.h>

#include <string>

#include "core/model/printer_profile.h"
#include "support/run_test_support.h"

namespace {

using tessaline::core::PrinterProfile;
using tessaline::core::PrinterProtocol;

struct FamilyCase {
  const char* name;
  PrinterProtocol protocol;
  const char* control_mode;
  std::uint8_t auth_mode;  // PrusaLink: 0 API key, 1 Digest
  const char* api_key;
  const char* username;
  const char* password;
  bool made;
  bool starts;
};

// Starting only configures a client: nothing is sent, so a private address
// that exists nowhere serves.
TEST(ConnectionFactory, EachFamilyGetsItsConnectionOrARefusal) {
  const FamilyCase cases[] = {
      {"moonraker", PrinterProtocol::moonraker, "", 0, "", "", "", true, true},
      {"moonraker with a key", PrinterProtocol::moonraker, "", 0, "k", "", "", true, true},
      {"tinymaker", PrinterProtocol::tinymaker, "", 0, "", "", "", true, true},
      {"octoprint without a key", PrinterProtocol::octoprint, "", 0, "", "", "", true, false},
      {"octoprint with a key", PrinterProtocol::octoprint, "", 0, "octo-key", "", "", true, true},
      {"prusalink without credentials", PrinterProtocol::prusalink, "", 0, "", "", "", true, false},
      {"prusalink api key", PrinterProtocol::prusalink, "", 0, "prusa-key", "", "", true, true},
      {"prusalink digest", PrinterProtocol::prusalink, "", 1, "", "maker", "secret", true, true},
      {"prusalink digest with only a key", PrinterProtocol::prusalink, "", 1, "prusa-key", "", "", true, false},
      // An address on no LAN here (and no serial or access code): refused before anything is sent.
      {"bambu", PrinterProtocol::bambu_lan, "", 0, "", "", "", true, false},
      // Without a mainboard id for a serial the session refuses before it opens anything.
      {"elegoo sdcp", PrinterProtocol::elegoo_sdcp, "", 0, "", "", "", true, false},
      {"uniformation sdcp", PrinterProtocol::uniformation_sdcp, "", 0, "", "", "", true, false},
      // Port 80 of an address on no LAN here: refused before anything is sent.
      {"cc2 in lan mode", PrinterProtocol::elegoo_cc2, "lan", 0, "", "", "", true, false},
      {"cc2 in cloud mode", PrinterProtocol::elegoo_cc2, "cloud", 0, "", "", "", false, false},
      // Port 80 of an address on no LAN here, and no device id or pin: refused before anything is sent.
      {"anycubic in lan mode", PrinterProtocol::anycubic_kobra_signed, "lan", 0, "", "", "", true, false},
      {"anycubic in cloud mode", PrinterProtocol::anycubic_kobra_signed, "cloud", 0, "", "", "", false, false},
      {"formlabs", PrinterProtocol::formlabs, "", 0, "", "", "", false, false},
      {"creality lan", PrinterProtocol::creality_lan, "", 0, "", "", "", false, false},
  };
  for (const FamilyCase& c : cases) {
    desktop::Located printer = run_test::located(c.protocol, 80, {}, "192.168.1.20");
    printer.identity.control_mode = c.control_mode;
    desktop::MadeConnection made = desktop::make_printer_connection(c.protocol, printer);
    ASSERT_EQ(made.connection != nullptr, c.made) << c.name;
    if (!made.connection) continue;
    const bool mqtt = c.protocol == PrinterProtocol::elegoo_cc2 || c.protocol == PrinterProtocol::bambu_lan ||
                      c.protocol == PrinterProtocol::anycubic_kobra_signed;
    const bool sdcp = c.protocol == PrinterProtocol::elegoo_sdcp || c.protocol == PrinterProtocol::uniformation_sdcp;
    EXPECT_EQ(made.poll_interval_ms, mqtt ? desktop::mqtt_poll_ms : sdcp ? desktop::sdcp_poll_ms : desktop::http_poll_ms)
        << c.name;

    PrinterProfile profile;
    profile.id = 1;
    profile.protocol = c.protocol;
    profile.endpoint = printer.endpoint.origin();
    profile.http_auth_mode = c.auth_mode;
    profile.api_key = c.api_key;
    profile.http_username = c.username;
    profile.http_password = c.password;
    EXPECT_EQ(made.connection->start(profile, false), c.starts) << c.name;
  }
}

}  // namespace
