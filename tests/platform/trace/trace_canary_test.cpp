// A secret fed through every recorder operation must appear in no byte that
// reaches standard output: neither one remembered before the connection nor
// one the sink learns on the way (a password in a later URL of a text, a
// member under a secret key).
#include "support/trace_test_support.h"
#include "platform/trace/diagnostic_transport_trace.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace tessaline::core;
using tessaline::platform::DiagnosticTransportTrace;

TEST(TraceCanary, NoSecretReachesAnyRecord) {
  const std::string canary = "Kq7-Canary-Secret";   // remembered by the service
  const std::string learned = "Zx9LearnedPass";     // only inside a second URL
  const std::string keyed = "Tk5-Learned-Token";    // only under a secret key
  TraceSink& sink = diagnostic_trace();
  ASSERT_TRUE(sink.begin(777, "p9", "s777", "moonraker", true));
  ASSERT_TRUE(sink.remember_secret(canary));

  std::vector<std::string> lines;
  auto collect = [&] {
    for (std::string& line : trace_test::drain(sink, 777)) lines.push_back(std::move(line));
  };
  {
    DiagnosticTransportTrace trace;
    trace.request("http://user:" + canary + "@10.0.0.2/api/" + canary + "?apikey=" + canary, "GET",
                  "bytes=0-1;" + canary);
    trace.response(200, "application/json; v=" + canary,
                   R"({"v":")" + canary + R"(","links":"see http://a/x and http://u:)" + learned +
                       R"(@h/y","password":")" + keyed + R"("})",
                   true, "bytes " + canary, canary, false);
    trace.request("http://10.0.0.2/", "GET", "");
    trace.response(200, "text/html", "<p>" + canary + "</p>", true, "", "", false);
    trace.request("http://10.0.0.2/api/" + canary, "GET", "");
    trace.response(200, "application/json", "{broken " + canary, true, "", "", false);
    collect();
    trace.request("http://10.0.0.2/thumb/" + canary + ".png", "GET", "");
    trace.response(200, "image/png", canary + learned, true, "", "", false);
    trace.binary_response(R"({"note":")" + canary + R"("})", canary, true, "tcp", "camera");
    trace.media("tcp", "camera", canary, R"({"k":")" + canary + R"("})", true);
    trace.camera_observation(R"({"frame":")" + canary + R"("})");
    trace.camera_signaling("http://" + canary + ":8554/call/webrtc_local", 200,
                           "a=rtpmap:96 " + canary + "\r\na=fmtp:96 " + canary + "=1",
                           "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1;" + canary);
    trace.authorization("http");
    collect();
    trace.parser_input(R"({"x":")" + canary + R"("})", "\"" + canary + "\"");
    trace.message("mqtt", "receive", R"({"print":{"sequence_id":")" + canary + R"(","msg":0}})",
                  "device/" + canary + "/report");
    trace.message("websocket", "send", R"({"id":")" + canary + R"("})", "");
    trace.message("mqtt", "receive", "{not json " + canary, "t/" + canary);
    // What was learned is replaced in later records too.
    trace.message("tcp", "internal", R"(["again )" + learned + " " + keyed + R"("])", "");
    trace.request("http://10.0.0.2/pending?token=" + keyed, "GET", "");
  }  // the pending request is closed here
  collect();

  const std::string output = trace_test::joined(lines);
  for (const std::string& secret : {canary, learned, keyed}) {
    EXPECT_EQ(output.find(secret), std::string::npos) << secret << " leaked:\n" << output;
  }
  // Every kind of record was written, so the absence above means something.
  std::set<std::string> kinds;
  for (const std::string& line : lines) {
    const std::string id = trace_test::member_of(line, "correlation_id");
    kinds.insert(id.substr(1, id.find_first_of("-0123456789") - 1));
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"http", "tcp", "camera", "auth", "parser", "wire"}));
  EXPECT_GE(lines.size(), 20u);
  sink.stop();
}
