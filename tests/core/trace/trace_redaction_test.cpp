#include "core/json/trace_json.h"
#include "core/trace/trace_sink.h"
#include "support/trace_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessaline::core;
using trace_test::drain;
using trace_test::event;
using trace_test::member_of;

namespace {

class TraceRedactionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sink.begin(5, "p1", "s5", "moonraker", true)); }

  // Emits one event and returns its record's payload (or metadata) as written.
  std::string payload_after(std::string_view payload, std::string_view metadata = "{}") {
    last = sink.emit(event(5, 1, metadata, payload));
    const std::vector<std::string> lines = drain(sink, 5);
    return lines.size() == 1 ? member_of(lines[0], "payload") : "<no record>";
  }
  std::string metadata_after(std::string_view metadata) {
    last = sink.emit(event(5, 1, metadata, "null"));
    const std::vector<std::string> lines = drain(sink, 5);
    return lines.size() == 1 ? member_of(lines[0], "metadata") : "<no record>";
  }

  TraceSink sink;
  TraceEmitResult last = TraceEmitResult::inactive;
};

}  // namespace

TEST_F(TraceRedactionTest, SecretMembersAreRedactedHereAndLater) {
  EXPECT_EQ(payload_after(R"({"accessCode":"AC123456","access_code":12345678,"password":null,)"
                          R"("Api-Key":{"k":"inner-secret"},"note":"code AC123456 here"})"),
            R"({"accessCode":"[redacted]","access_code":"[redacted]","password":null,)"
            R"("Api-Key":"[redacted]","note":"code [redacted] here"})");
  // Learned once, replaced in every later string of the session, keys included.
  EXPECT_EQ(payload_after(R"({"msg":"AC123456/inner-secret","AC123456":1,"n":12345678})"),
            R"({"msg":"[redacted]/[redacted]","[redacted]":1,"n":12345678})");
  EXPECT_EQ(metadata_after(R"({"hint":"was AC123456"})"),
            R"({"hint":"was [redacted]","protocol":"moonraker"})");
}

TEST_F(TraceRedactionTest, IdentitiesBecomeStableAliases) {
  EXPECT_EQ(payload_after(R"({"serial":"SN-1234","mainBoardID":"abcdef0123","sn":"AB",)"
                          R"("name":"AB and SN-1234","ip":["10.0.0.5","AB"]})"),
            R"({"serial":"alias-1","mainBoardID":"00000000000000000000000000000002","sn":"alias-3",)"
            R"("name":"AB and alias-1","ip":["alias-4","alias-3"]})");
  // Same alias in a later record; a short value only where it is the whole
  // string under an identifying key.
  EXPECT_EQ(payload_after(R"({"printer":"SN-1234 / abcdef0123","deviceId":"AB","x":"AB"})"),
            R"({"printer":"alias-1 / 00000000000000000000000000000002","deviceId":"alias-3","x":"AB"})");
}

TEST_F(TraceRedactionTest, RememberRules) {
  // An identity later named a secret becomes a secret; never the reverse.
  ASSERT_TRUE(sink.remember_identity("SERIAL01", "printer-serial"));
  ASSERT_TRUE(sink.remember_secret("SERIAL01"));
  ASSERT_TRUE(sink.remember_secret("CODE0001"));
  ASSERT_TRUE(sink.remember_identity("CODE0001", "printer-identity"));
  // Placeholders are not identities, but are remembered as secrets.
  for (const char* placeholder : {"0", "000", "0-0", "none", "None", "null", "-1"}) {
    EXPECT_TRUE(sink.remember_identity(placeholder, "alias-x")) << placeholder;
  }
  ASSERT_TRUE(sink.remember_identity("----", "dashes"));
  EXPECT_EQ(payload_after(R"(["SERIAL01","CODE0001","none","000","----"])"),
            R"(["[redacted]","[redacted]","none","000","dashes"])");
  ASSERT_TRUE(sink.remember_secret("none"));
  EXPECT_EQ(payload_after(R"(["none"])"), R"(["[redacted]"])");
}

TEST(TraceRedactionLimits, ListIsBoundedByCountAndBytes) {
  TraceSink sink;
  ASSERT_TRUE(sink.begin(1, "p1", "s1", "moonraker", false));
  for (int i = 0; i < 128; ++i) ASSERT_TRUE(sink.remember_secret(trace_test::concat("v", std::to_string(i)))) << i;
  EXPECT_FALSE(sink.remember_secret("one-too-many"));
  EXPECT_TRUE(sink.remember_secret("v7"));  // already known: no new entry needed

  ASSERT_TRUE(sink.begin(2, "p1", "s2", "moonraker", false));
  EXPECT_FALSE(sink.remember_secret(std::string(2049, 'a')));
  // Eight values of 2038 bytes, each with "[redacted]", fill 16384 bytes.
  for (char c = 'a'; c < 'h'; ++c) ASSERT_TRUE(sink.remember_secret(std::string(2038, c))) << c;
  EXPECT_TRUE(sink.remember_secret(std::string(2038, 'h')));   // 16384 exactly
  EXPECT_FALSE(sink.remember_secret("i"));                    // one byte past

  // A payload that must teach the full list something new is refused whole.
  const TraceEmitResult result = sink.emit(event(2, 1, "{}", R"({"token":"brand-new-secret"})"));
  EXPECT_EQ(result, TraceEmitResult::rejected);
  EXPECT_TRUE(drain(sink, 2).empty());
}

TEST_F(TraceRedactionTest, UrlCredentialsHostsAndQueryValues) {
  EXPECT_EQ(payload_after(R"({"u":"http://user:pa%73s@printer.local:7125/x?token=t%41k&serial=SN9&q=1"})"),
            R"({"u":"http://host-3.invalid:7125/x?token=[redacted]&serial=alias-6&q=1"})");
  // The decoded password and token, the host and the serial stay known.
  EXPECT_EQ(payload_after(R"(["pass and tAk at printer.local","SN9!"])"),
            R"(["[redacted] and [redacted] at host-3.invalid","SN9!"])");
  EXPECT_EQ(payload_after(R"(["ws://[fe80::1]:80/x","ws://[fe80::2/x"])"), "<no record>");
  EXPECT_EQ(last, TraceEmitResult::rejected);  // a bracketed host without "]"
}

TEST_F(TraceRedactionTest, EveryUrlInATextIsTreated) {
  // Credentials and secret query values of a second and third URL would
  // otherwise reach the trace untouched.
  const std::string out = payload_after(
      R"(["mirror http://a.example/x?q=1#top and http://bob:hunter22@b.example/y?password=opensesame#f)"
      R"( then https://c.example/z?token=zz99yy&signature=abcdef"])");
  EXPECT_EQ(out,
            R"(["mirror http://host-1.invalid/x?q=1#top and http://host-4.invalid/y?password=[redacted]#f)"
            R"( then https://host-5.invalid/z?token=[redacted]&signature=[redacted]"])");
  for (const char* secret : {"bob", "hunter22", "opensesame", "zz99yy", "abcdef"}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
  }
  // Everything learned from the later URLs is known from then on.
  EXPECT_EQ(payload_after(R"(["hunter22 opensesame zz99yy abcdef"])"),
            R"(["[redacted] [redacted] [redacted] [redacted]"])");
}

TEST_F(TraceRedactionTest, MetadataPathsAndTopics) {
  ASSERT_TRUE(sink.remember_identity("DEV-0042-XY", "printer-device"));
  ASSERT_TRUE(sink.remember_identity("192.168.1.20", "printer-host.invalid"));
  EXPECT_EQ(metadata_after(R"({"topic":"printer/DEV-0042-XY/report","path":"/api?apikey=K123&x=1",)"
                           R"("url":"http://192.168.1.20/webcam"})"),
            R"({"topic":"printer/printer-device/report","path":"/api?apikey=[redacted]&x=1",)"
            R"("url":"http://printer-host.invalid/webcam","protocol":"moonraker"})");
  EXPECT_EQ(payload_after(R"("K123")"), R"("[redacted]")");
}

TEST_F(TraceRedactionTest, MemberNamesAreScrubbedAndMustStayUnique) {
  ASSERT_TRUE(sink.remember_identity("SN-7777", "printer-serial"));
  EXPECT_EQ(payload_after(R"({"SN-7777":{"t":1}})"), R"({"printer-serial":{"t":1}})");
  EXPECT_EQ(payload_after(R"({"SN-7777":1,"printer-serial":2})"), "<no record>");
  EXPECT_EQ(last, TraceEmitResult::rejected);
}

TEST_F(TraceRedactionTest, CorrelationIdCarriesNoRememberedValue) {
  // A message id taken from a printer's payload may equal a remembered value.
  ASSERT_TRUE(sink.remember_secret("Secret42"));
  ASSERT_TRUE(sink.remember_identity("SERIAL9999", "printer-serial"));
  TraceEvent e = event(5, 1);
  e.correlation_id = "wire-1-Secret42";
  ASSERT_EQ(sink.emit(e), TraceEmitResult::queued);
  e.correlation_id = "wire-1-SERIAL9999";
  ASSERT_EQ(sink.emit(e), TraceEmitResult::queued);
  const std::vector<std::string> lines = drain(sink, 5);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(member_of(lines[0], "correlation_id"), R"("wire-1-_redacted_")");
  EXPECT_EQ(member_of(lines[1], "correlation_id"), R"("wire-1-printer-serial")");
}

TEST_F(TraceRedactionTest, TooLongScrubbedStringRefusesTheEvent) {
  // 262144 bytes pass the redaction (and then exceed the record budget).
  EXPECT_EQ(sink.emit(event(5, 1, "{}", trace_test::json_string(262144, 'z'))), TraceEmitResult::full);
  EXPECT_EQ(sink.emit(event(5, 1, "{}", trace_test::json_string(262145, 'z'))),
            TraceEmitResult::rejected);
}

TEST_F(TraceRedactionTest, TextWithTooManyUrlQueriesIsRefusedNotPassedThrough) {
  // Every query walk runs to the end of its text; more than 32 in one string
  // would cost quadratic time, so the event is refused rather than let out.
  auto urls = [](int n) {
    std::string text = "\"";
    for (int i = 0; i < n; ++i) text += "http://h/?x=" + std::to_string(i) + " ";
    return text + "\"";
  };
  EXPECT_EQ(sink.emit(event(5, 1, "{}", urls(32))), TraceEmitResult::queued);
  EXPECT_EQ(sink.emit(event(5, 1, "{}", urls(33))), TraceEmitResult::rejected);
}
