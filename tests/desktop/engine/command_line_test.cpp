/*
 * Checks which argument lists parse_command_line turns into engine options and which it refuses.
 * One table holds lists that must give no value, a second pairs lists with the options they must
 * produce, and a last test tries the port numbers from 0 to 65536 against the expected set. All
 * calls but one go through parse(), which adds the program name in front and a null pointer
 * behind, so the tables hold just the arguments a user would type.
 */
#include "desktop/engine/command_line.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The count leaves out the closing null: for {"--scan"} the array has three entries and argc is 2.
// An empty list still gives argc 1, so a count of 0 has to be tested apart from the table.
std::optional<desktop::EngineOptions> parse(const std::vector<const char*>& args) {
  std::vector<const char*> argv{"qv-scanner-engine"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(nullptr);  // as the kernel hands it over
  return desktop::parse_command_line(static_cast<int>(argv.size() - 1), argv.data());
}

// The brackets make empty and padded arguments visible in a failure message, as in [--scan ]
// against [--scan].
std::string show(const std::vector<const char*>& args) {
  std::string out;
  for (const char* a : args) out += std::string("[") + a + "] ";
  return out;
}

// The numeric entries pin down how digits are read. 4294967376 would become 80 in 32 bits and
// 65536 would become 0 in 16, so the range has to be checked before the value is narrowed. Signs,
// spaces, hex and exponents are refused even where a lenient conversion would find an allowed
// number, as in 0x50 = 80 or 3e1 = 30.
TEST(CommandLine, RefusesEveryMalformedForm) {
  const std::vector<std::vector<const char*>> refused = {
      // The first argument must be exactly "--scan".
      {},
      {"--Scan"},
      {"scan"},
      {"--scan "},
      {"--scanx"},
      {"--media", "--scan"},
      {"", "--scan"},
      // Unknown arguments, with or without something after them.
      {"--scan", "--scan"},
      {"--scan", "--verbose"},
      {"--scan", "--verbose", "1"},
      {"--scan", "--media=1"},
      {"--scan", "--MEDIA"},
      {"--scan", "-port", "80", "--target", "192.168.1.2"},
      {"--scan", ""},
      // An option as the last argument has no value.
      {"--scan", "--port"},
      {"--scan", "--target"},
      {"--scan", "--seconds"},
      {"--scan", "--media", "--seconds", "60", "--target"},
      // Ports outside the set, or not plain digits.
      {"--scan", "--target", "192.168.1.2", "--port", "8080"},
      {"--scan", "--target", "192.168.1.2", "--port", "0"},
      {"--scan", "--target", "192.168.1.2", "--port", "0000"},
      {"--scan", "--target", "192.168.1.2", "--port", "65536"},
      {"--scan", "--target", "192.168.1.2", "--port", "4294967376"},  // 2^32 + 80
      {"--scan", "--target", "192.168.1.2", "--port", "99999999999999999999"},
      {"--scan", "--target", "192.168.1.2", "--port", "+80"},
      {"--scan", "--target", "192.168.1.2", "--port", "-80"},
      {"--scan", "--target", "192.168.1.2", "--port", " 80"},
      {"--scan", "--target", "192.168.1.2", "--port", "80 "},
      {"--scan", "--target", "192.168.1.2", "--port", "80x"},
      {"--scan", "--target", "192.168.1.2", "--port", "0x50"},
      {"--scan", "--target", "192.168.1.2", "--port", ""},
      // A port needs a target.
      {"--scan", "--port", "80"},
      {"--scan", "--port", "1883", "--media"},
      // Target length 1 to 15 bytes.
      {"--scan", "--target", ""},
      {"--scan", "--target", "192.168.100.1000"},
      {"--scan", "--target", "192.168.1.2", "--target", "192.168.100.1000"},
      // Seconds 30 to 600, plain digits.
      {"--scan", "--seconds", "29"},
      {"--scan", "--seconds", "601"},
      {"--scan", "--seconds", "0"},
      {"--scan", "--seconds", "+30"},
      {"--scan", "--seconds", "-30"},
      {"--scan", "--seconds", "30s"},
      {"--scan", "--seconds", "3e1"},
      {"--scan", "--seconds", " 30"},
      {"--scan", "--seconds", ""},
      {"--scan", "--seconds", "4294967326"},  // 2^32 + 30
      // Every value is checked, even one a later repeat would replace.
      {"--scan", "--seconds", "10", "--seconds", "60"},
      {"--scan", "--target", "192.168.1.2", "--port", "22", "--port", "80"},
      // Discovery alone still checks the options it ignores.
      {"--scan", "--discover-only", "--seconds", "29"},
  };
  for (const auto& args : refused) {
    EXPECT_FALSE(parse(args).has_value()) << show(args);
  }
  // With a count of 0 there is not even a program name, and the null array must not be read.
  EXPECT_FALSE(desktop::parse_command_line(0, nullptr).has_value());
}

// Options a list does not mention keep their defaults: empty target, port 0, 30 seconds, flags
// off. Order is free, so --port may come before --target, and the rule that a port needs a target
// can be judged only after the last argument. Leading zeros do not count: 0080 gives 80, and a
// long run of zeros before 120 still gives 120, so length alone is no ground for refusal.
TEST(CommandLine, AcceptsEveryWellFormedForm) {
  struct Case {
    std::vector<const char*> args;
    const char* target;
    std::uint16_t port;
    std::uint32_t seconds;
    bool media;
    bool interactive;
    bool discover_only;
  };
  const Case accepted[] = {
      {{"--scan"}, "", 0, 30, false, false, false},
      {{"--scan", "--media"}, "", 0, 30, true, false, false},
      {{"--scan", "--interactive", "--media", "--discover-only"}, "", 0, 30, true, true, true},
      {{"--scan", "--media", "--media"}, "", 0, 30, true, false, false},
      {{"--scan", "--target", "192.168.1.20", "--port", "0080"}, "192.168.1.20", 80, 30, false,
       false, false},
      {{"--scan", "--port", "1883", "--target", "10.0.0.2"}, "10.0.0.2", 1883, 30, false, false,
       false},
      {{"--scan", "--seconds", "030"}, "", 0, 30, false, false, false},
      {{"--scan", "--seconds", "600"}, "", 0, 600, false, false, false},
      {{"--scan", "--seconds", "0000000000000000000000000120"}, "", 0, 120, false, false, false},
      // The last value wins.
      {{"--scan", "--seconds", "60", "--seconds", "90"}, "", 0, 90, false, false, false},
      {{"--scan", "--target", "10.0.0.2", "--target", "10.0.0.3"}, "10.0.0.3", 0, 30, false, false,
       false},
      {{"--scan", "--target", "10.0.0.2", "--port", "80", "--port", "7125"}, "10.0.0.2", 7125, 30,
       false, false, false},
      // A target of 15 bytes; its address form is the local peer gate's business.
      {{"--scan", "--target", "192.168.100.100"}, "192.168.100.100", 0, 30, false, false, false},
      {{"--scan", "--target", "not-an-address"}, "not-an-address", 0, 30, false, false, false},
      // A value is taken as it stands, even when it looks like a flag.
      {{"--scan", "--target", "--media"}, "--media", 0, 30, false, false, false},
      {{"--scan", "--discover-only", "--seconds", "45", "--interactive"}, "", 0, 45, false, true,
       true},
  };
  for (const Case& c : accepted) {
    const auto options = parse(c.args);
    // Fatal, because the checks below read through the optional; the first list wrongly refused
    // ends the test.
    ASSERT_TRUE(options.has_value()) << show(c.args);
    EXPECT_EQ(options->request.target, c.target) << show(c.args);
    EXPECT_EQ(options->request.port, c.port) << show(c.args);
    EXPECT_EQ(options->request.seconds, c.seconds) << show(c.args);
    EXPECT_EQ(options->request.media, c.media) << show(c.args);
    EXPECT_EQ(options->interactive, c.interactive) << show(c.args);
    EXPECT_EQ(options->discover_only, c.discover_only) << show(c.args);
  }
}

TEST(CommandLine, PortSetIsTheDefaultPlanPlusMqtt) {
  std::set<std::uint16_t> accepted;
  // The counter is 32 bits wide so that it can reach 65536, the first number that no longer fits a
  // 16-bit port.
  for (std::uint32_t port = 0; port <= 65536; ++port) {
    const std::string text = std::to_string(port);
    const auto options = parse({"--scan", "--target", "192.168.1.2", "--port", text.c_str()});
    if (options) {
      // Compares the 16-bit result with the wider counter, so a wrapped value, such as 65536 read
      // as 0, would show.
      EXPECT_EQ(options->request.port, port);
      accepted.insert(options->request.port);
    }
  }
  EXPECT_EQ(accepted, (std::set<std::uint16_t>{80, 1883, 3030, 4408, 4409, 7125, 8883, 18910}));
}

}  // namespace
