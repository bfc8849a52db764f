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

// Emits one event in session `token` and returns one member of its record as
// written ("<no record>" when the event was refused).
std::string written_member(TraceSink& sink, std::uint64_t token, std::string_view metadata,
                           std::string_view payload, const char* member,
                           TraceEmitResult* result = nullptr) {
  const TraceEmitResult emitted = sink.emit(event(token, 1, metadata, payload));
  if (result != nullptr) *result = emitted;
  const std::vector<std::string> lines = drain(sink, token);
  return lines.size() == 1 ? member_of(lines[0], member) : "<no record>";
}

class TraceRedactionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sink.begin(5, "p1", "s5", "moonraker", true)); }

  // Emits one event and returns its record's payload (or metadata) as written.
  std::string payload_after(std::string_view payload, std::string_view metadata = "{}") {
    return written_member(sink, 5, metadata, payload, "payload", &last);
  }
  std::string metadata_after(std::string_view metadata) {
    return written_member(sink, 5, metadata, "null", "metadata", &last);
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

// Every secret key, spelled as printers and browsers write it: the member's
// value becomes "[redacted]" and stays known, and so does a URL query value.
TEST(TraceRedactionKeys, EverySecretKeyRedactsMembersAndQueryValues) {
  const char* const spellings[] = {
      "sign",        "token",       "passwd",       "api_key",         "Cookie",        "secret",
      "ice-pwd",     "userName",    "Password",     "ice-ufrag",       "devicePk",      "Set-Cookie",
      "signature",   "encrypted",   "access_code",  "privateKey",      "cipherText",    "access_token",
      "mqtt_username", "refresh_token", "lan_access_code", "Authorization", "encryptedData"};
  TraceSink sink;
  std::uint64_t token = 0;
  for (const std::string key : spellings) {
    ASSERT_TRUE(sink.begin(++token, "p1", "s1", "moonraker", false));
    const std::string value = "member-value-" + std::to_string(token);
    EXPECT_EQ(written_member(sink, token, "{}", R"({")" + key + R"(":")" + value + R"("})", "payload"),
              R"({")" + key + R"(":"[redacted]"})")
        << key;
    EXPECT_EQ(written_member(sink, token, "{}", R"(["seen )" + value + R"("])", "payload"),
              R"(["seen [redacted]"])")
        << key << ": the value stays known";

    ASSERT_TRUE(sink.begin(++token, "p1", "s1", "moonraker", false));
    const std::string query = "query-value-" + std::to_string(token);
    EXPECT_EQ(written_member(sink, token, "{}", R"(["/x?)" + key + "=" + query + R"(&n=1"])", "payload"),
              R"(["/x?)" + key + R"(=[redacted]&n=1"])")
        << key;
    EXPECT_EQ(written_member(sink, token, "{}", R"([")" + query + R"("])", "payload"), R"(["[redacted]"])")
        << key << ": the query value stays known";
  }
}

// A printer's host name identifies it as much as its serial: /api/version
// answers carry it as "hostname".
TEST(TraceRedactionKeys, HostNamesAreIdentities) {
  const char* const spellings[] = {"hostname", "hostName", "host_name", "Host-Name", "HOSTNAME"};
  TraceSink sink;
  std::uint64_t token = 0;
  for (const std::string key : spellings) {
    ASSERT_TRUE(sink.begin(++token, "p1", "s1", "prusalink", false));
    EXPECT_EQ(written_member(sink, token, "{}",
                             R"({"api":"2.0.0","text":"PrusaLink",")" + key + R"(":"prusa-mk4-kitchen"})",
                             "payload"),
              R"({"api":"2.0.0","text":"PrusaLink",")" + key + R"(":"alias-1"})")
        << key;
    EXPECT_EQ(written_member(sink, token, "{}", R"(["printer prusa-mk4-kitchen is idle"])", "payload"),
              R"(["printer alias-1 is idle"])")
        << key << ": the same alias in later records";

    ASSERT_TRUE(sink.begin(++token, "p1", "s1", "prusalink", false));
    EXPECT_EQ(written_member(sink, token, "{}", R"(["/x?)" + key + R"(=prusa-mk4-attic"])", "payload"),
              R"(["/x?)" + key + R"(=alias-1"])")
        << key;
  }
}

// A query begins after the first "?", but a URL inside a parameter's value
// has its own "?": secret parameters behind any "?" or "&" are redacted.
TEST(TraceRedactionUrls, ParametersAfterEveryQuestionMarkAreWalked) {
  struct Case {
    const char* text;
    const char* written;
    const char* secret;  // must be known once the text was seen
  };
  const Case cases[] = {
      {"http://h.lan/x?next=/y?token=S1-secret", "http://host-1.invalid/x?next=/y?token=[redacted]",
       "S1-secret"},
      {"/login?state=7?access_token=S2-secret#top", "/login?state=7?access_token=[redacted]#top", "S2-secret"},
      {"http://h.lan/x?a=1&next=/y?password=S3-secret&b=2",
       "http://host-1.invalid/x?a=1&next=/y?password=[redacted]&b=2", "S3-secret"},
      {"/x?next=/y?z=1?apikey=S4-secret", "/x?next=/y?z=1?apikey=[redacted]", "S4-secret"},
      {"/x?go?token=S5-secret", "/x?go?token=[redacted]", "S5-secret"},
      // A secret value holding a "?" is redacted whole, as before.
      {"/x?token=S6-secret?tail", "/x?token=[redacted]", "S6-secret?tail"},
      {"/x?next=/y?serial=SN-445566&token=S7-secret", "/x?next=/y?serial=alias-1&token=[redacted]",
       "S7-secret"},
  };
  TraceSink sink;
  std::uint64_t token = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(sink.begin(++token, "p1", "s1", "moonraker", false));
    EXPECT_EQ(written_member(sink, token, "{}", trace_test::concat(R"([")", c.text) + R"("])", "payload"),
              trace_test::concat(R"([")", c.written) + R"("])")
        << c.text;
    EXPECT_EQ(written_member(sink, token, "{}", trace_test::concat(R"(["was )", c.secret) + R"("])", "payload"),
              R"(["was [redacted]"])")
        << c.text;
  }
}

TEST(TraceRedactionUrls, ManyQuestionMarksCostLinearTime) {
  // Every "?" begins a parameter, so a text of question marks must not make
  // each of them scan the rest of the text for its name.
  TraceSink sink;
  ASSERT_TRUE(sink.begin(1, "p1", "s1", "moonraker", false));
  const std::string text = "/x?" + std::string(200000, '?') + "token=S8-secret";
  EXPECT_EQ(written_member(sink, 1, "{}", trace_test::concat(R"([")", text) + R"("])", "payload"),
            trace_test::concat(R"([")", text.substr(0, text.size() - 9)) + R"([redacted]"])");
}

// The byte count of the list follows each entry's replacement: an alias
// overridden by "[redacted]" frees or takes the difference.
TEST(TraceRedactionLimits, OverridingAnAliasKeepsTheByteCountExact) {
  struct Step {
    std::string value;
    std::string alias;  // empty: remembered as a secret
    bool remembered;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  auto values = [](int count, std::size_t length, const std::string& alias, bool remembered) {
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i) {
      steps.push_back({std::string(length, static_cast<char>('a' + i)), alias, remembered});
    }
    return steps;
  };
  auto then = [](std::vector<Step> steps, const std::vector<Step>& more) {
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
  };
  const std::string long_alias(2000, 'x');
  const std::vector<Case> cases = {
      // 5 x (1000 + 2000) = 15000 bytes, then 5 x (1000 + 10) = 5050: room
      // for 2000 + 10 more.
      {"a long alias given up frees its bytes",
       then(then(values(5, 1000, long_alias, true), values(5, 1000, "", true)),
            {{std::string(2000, 'z'), "", true}})},
      // 8 x (2038 + 2) = 16320 bytes, then 8 x (2038 + 10) = 16384: full.
      {"a short alias given up takes the difference",
       then(then(values(8, 2038, "a1", true), values(8, 2038, "", true)), {{"i", "", false}})},
      // 8 x (2039 + 2) = 16328, then 8 x 2049 = 16392: each value is still
      // redacted, and nothing new fits.
      {"overrides past the limit still redact and leave no room",
       then(then(values(8, 2039, "a1", true), values(8, 2039, "", true)), {{"i", "", false}})},
  };
  for (const Case& c : cases) {
    TraceSink sink;
    ASSERT_TRUE(sink.begin(1, "p1", "s1", "moonraker", false));
    std::size_t index = 0;
    for (const Step& step : c.steps) {
      const bool remembered =
          step.alias.empty() ? sink.remember_secret(step.value) : sink.remember_identity(step.value, step.alias);
      EXPECT_EQ(remembered, step.remembered) << c.name << ", step " << index;
      ++index;
    }
    // Every value overridden is written as "[redacted]".
    const Step& first = c.steps.front();
    EXPECT_EQ(written_member(sink, 1, "{}", trace_test::concat(R"([")", first.value) + R"("])", "payload"),
              R"(["[redacted]"])")
        << c.name;
  }
}
