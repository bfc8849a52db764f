/*
 * Checks which credentials are emptied in settings and printer profiles, and when two profiles
 * share an HTTP login. The tests start from profiles with every credential filled, so a field
 * emptied by mistake shows as well as one left behind. redact_secrets works on a copy and leaves
 * its argument alone, while clear_irrelevant_printer_credentials edits the profile in place,
 * guided by protocol and auth mode. The last test looks into the string buffers to see that both
 * also overwrite the bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/device/settings/settings_credentials.h"
#include "settings_text.h"

using namespace tessaline::core;
using tessaline::core::test::settings_text;

namespace {

// Fills fields the protocol has no use for as well. The id must not be 0, since
// same_http_auth_context never matches an unnumbered profile.
PrinterProfile with_every_credential(PrinterProtocol protocol, std::uint8_t mode) {
  PrinterProfile p;
  p.id = 4;
  p.protocol = protocol;
  p.endpoint = "192.168.1.50";
  p.api_key = "key";
  p.serial = "serial";
  p.access_code = "code";
  p.http_auth_mode = mode;
  p.http_username = "user";
  p.http_password = "password";
  p.network_identity = "mac:0a1b2c3d4e5f";
  return p;
}

// The credential members still set, in member order.
std::string kept(const PrinterProfile& p) {
  // Looks only at whether a value is empty, so the result tells what was cleared, not whether a
  // remaining value was changed.
  std::string out;
  const auto note = [&](const char* name, const std::string& value) {
    if (value.empty()) return;
    if (!out.empty()) out += " ";
    out += name;
  };
  note("api_key", p.api_key);
  note("serial", p.serial);
  note("access_code", p.access_code);
  note("http_username", p.http_username);
  note("http_password", p.http_password);
  note("network_identity", p.network_identity);
  return out;
}

}  // namespace

// User names, host, serial and network identity are not secrets here and must survive. The
// expected record is built by clearing six fields by hand, three in the settings and three in each
// profile, and whole texts are compared, so clearing too much fails as well.
TEST(RedactSecrets, EmptiesExactlyTheSecrets) {
  DeviceSettings s;
  s.device_name = "Shelf";
  s.wifi_name = "workshop";
  s.wifi_password = "wifi secret";
  s.unified_api_token = "qv_" + std::string(64, 'b');
  s.mqtt.username = "mqtt-user";
  s.mqtt.password = "mqtt secret";
  s.mqtt.host = "192.168.1.10";
  for (const PrinterProtocol protocol : {PrinterProtocol::bambu_lan, PrinterProtocol::prusalink}) {
    s.profiles.push_back(with_every_credential(protocol, 1));
  }
  // Longer than any inline string buffer, so the copy's heap block is the
  // one being wiped.
  s.profiles[1].http_password = std::string(100, 'p');

  DeviceSettings expected = s;
  expected.wifi_password.clear();
  expected.unified_api_token.clear();
  expected.mqtt.password.clear();
  for (PrinterProfile& p : expected.profiles) {
    p.api_key.clear();
    p.access_code.clear();
    p.http_password.clear();
  }
  // Taken before the call, so a change made through to the caller's record would show in the last
  // check.
  const std::string original = settings_text(s);
  EXPECT_EQ(settings_text(redact_secrets(s)), settings_text(expected));
  EXPECT_EQ(settings_text(s), original);  // the caller's record keeps its secrets
}

// Each row starts with all six credentials set and lists those that remain. Protocol 10 is the one
// that drops the network identity, and it keeps the HTTP user and password whatever the mode.
TEST(ClearIrrelevantPrinterCredentials, KeepsWhatTheConnectionUses) {
  struct Case {
    // A number cast in the loop, which lets the table include 5, a value without a driver: it
    // keeps just the network identity. The rows also tie each number to its behaviour.
    std::uint8_t protocol;
    std::uint8_t mode;
    const char* kept;
    // Reset to 0 except for protocol 2, where the mode chooses between API key and user login.
    // There 1 stays 1, and 7 stays 7 although the credentials are then treated as for mode 0.
    std::uint8_t mode_after;
  } cases[] = {
      {0, 1, "api_key network_identity", 0},                                     // Moonraker
      {1, 1, "serial access_code network_identity", 0},                          // Bambu
      {2, 0, "api_key network_identity", 0},                                     // PrusaLink, API key
      {2, 1, "http_username http_password network_identity", 1},                 // PrusaLink, Digest
      {2, 7, "api_key network_identity", 7},                                     // invalid mode left as it is
      {3, 0, "serial network_identity", 0},                                      // Elegoo SDCP
      {4, 0, "serial access_code network_identity", 0},                          // Elegoo CC2
      {6, 0, "serial network_identity", 0},                                      // Uniformation SDCP
      {7, 0, "network_identity", 0},                                             // TinyMaker
      {8, 1, "api_key network_identity", 0},                                     // OctoPrint
      {9, 0, "serial network_identity", 0},                                      // Anycubic
      {10, 3, "serial http_username http_password", 0},                          // Formlabs
      {11, 0, "network_identity", 0},                                            // Creality
      {5, 1, "network_identity", 0},                                             // no driver
  };
  for (const Case& c : cases) {
    PrinterProfile p = with_every_credential(static_cast<PrinterProtocol>(c.protocol), c.mode);
    clear_irrelevant_printer_credentials(p);
    EXPECT_EQ(kept(p), c.kept) << int(c.protocol) << " mode " << int(c.mode);
    EXPECT_EQ(p.http_auth_mode, c.mode_after) << int(c.protocol);
    EXPECT_EQ(p.endpoint, "192.168.1.50");
    EXPECT_EQ(p.id, 4u);
  }
}

// Id, protocol, endpoint, mode and user name must all match. Secrets do not count, so a profile
// with a new password is still the same context. The endpoint is compared as written: adding a
// scheme makes it a different one.
TEST(SameHttpAuthContext, ComparesTheHttpIdentityOnly) {
  const PrinterProfile base = with_every_credential(PrinterProtocol::prusalink, 1);
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(PrinterProfile&);
    bool same;
  } cases[] = {
      {"itself", [](PrinterProfile&) {}, true},
      {"other password", [](PrinterProfile& p) { p.http_password = "other"; }, true},
      {"other API key", [](PrinterProfile& p) { p.api_key = "other"; }, true},
      {"other access code", [](PrinterProfile& p) { p.access_code = "other"; }, true},
      {"other serial", [](PrinterProfile& p) { p.serial = "other"; }, true},
      {"other id", [](PrinterProfile& p) { p.id = 5; }, false},
      {"other protocol", [](PrinterProfile& p) { p.protocol = PrinterProtocol::octoprint; }, false},
      {"other endpoint", [](PrinterProfile& p) { p.endpoint = "192.168.1.51"; }, false},
      {"endpoint in other case", [](PrinterProfile& p) { p.endpoint = "HTTP://192.168.1.50"; }, false},
      {"other mode", [](PrinterProfile& p) { p.http_auth_mode = 0; }, false},
      {"other user", [](PrinterProfile& p) { p.http_username = "User"; }, false},
  };
  for (const Case& c : cases) {
    PrinterProfile other = base;
    c.change(other);
    EXPECT_EQ(same_http_auth_context(base, other), c.same) << c.what;
    // The answer must not depend on the order of the arguments.
    EXPECT_EQ(same_http_auth_context(other, base), c.same) << c.what;
  }

  PrinterProfile unnumbered = base;
  unnumbered.id = 0;
  // With id 0 a profile does not even match itself, so two unsaved profiles can never be taken for
  // one another.
  EXPECT_FALSE(same_http_auth_context(unnumbered, unnumbered));

  // For this protocol the serial is part of the context, unlike in the table above, where another
  // serial still matched.
  const PrinterProfile formlabs = with_every_credential(PrinterProtocol::formlabs, 0);
  PrinterProfile other_serial = formlabs;
  other_serial.serial = "other";
  EXPECT_TRUE(same_http_auth_context(formlabs, formlabs));
  EXPECT_FALSE(same_http_auth_context(formlabs, other_serial));
}

// Emptied secrets leave zeros, not their bytes, in the buffers they held.
TEST(SettingsSecrets, EmptiedSecretsAreWiped) {
  const auto wiped = [](const std::string& text) {
    // An emptied string has size 0, so the view spans the capacity to reach the bytes the secret
    // occupied.
    const std::string_view buffer(text.data(), text.capacity());
    return text.empty() && buffer.find_first_not_of('\0') == std::string_view::npos;
  };
  // At 100 characters the text needs a heap block.
  const std::string secret(100, 's');  // past the small-string buffer

  PrinterProfile bambu = with_every_credential(PrinterProtocol::bambu_lan, 1);
  // Bambu connections use serial and access code, so these two fields are among those the call has
  // to empty.
  bambu.api_key = secret;
  bambu.http_password = secret;
  clear_irrelevant_printer_credentials(bambu);
  EXPECT_TRUE(wiped(bambu.api_key));
  EXPECT_TRUE(wiped(bambu.http_password));

  DeviceSettings s;
  s.wifi_password = secret;
  s.unified_api_token = secret;
  s.mqtt.password = secret;
  s.profiles.push_back(with_every_credential(PrinterProtocol::prusalink, 1));
  s.profiles[0].http_password = secret;
  // The checks below read the returned record; s still holds its secrets.
  const DeviceSettings redacted = redact_secrets(s);
  EXPECT_TRUE(wiped(redacted.wifi_password));
  EXPECT_TRUE(wiped(redacted.unified_api_token));
  EXPECT_TRUE(wiped(redacted.mqtt.password));
  EXPECT_TRUE(wiped(redacted.profiles[0].http_password));
}
