/*
 * Checks how a camera's offer and answer exchange is reduced to a trace record: which port is read
 * from the URL, which SDP lines survive, and what the sink finally stores. The first two tests
 * call the helper functions directly. The third sends exchanges through a DiagnosticTransportTrace
 * into the shared diagnostic_trace() session and reads them back with drain under the token given
 * to begin. The session has to be started before the recorder is built, and it is stopped at the
 * end because the sink outlives the test.
 */
#include "platform/trace/camera_negotiation_trace.h"

#include "support/trace_test_support.h"
#include "platform/trace/diagnostic_transport_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tessaline::core;
using namespace tessaline::platform;
using trace_test::drain;
using trace_test::member_of;

// The written port counts only if it is numeric, fits 16 bits, is not zero and is followed by a
// path; otherwise 8000 is used. So ":8554/call" gives 8554, while ":8554" at the end of the URL
// gives 8000. A scheme is not required.
TEST(CameraNegotiationPort, FromTheAuthority) {
  const struct {
    const char* url;
    std::uint32_t port;
  } cases[] = {
      {"http://10.0.0.2:8554/call/webrtc_local", 8554},
      {"http://10.0.0.2:8554", 8000},
      {"http://10.0.0.2:70000/x", 8000},
      {"http://10.0.0.2:123456/x", 8000},
      {"http://10.0.0.2:0/x", 8000},
      {"http://10.0.0.2/x", 8000},
      {"http://10.0.0.2:8a/x", 8000},
      {"10.0.0.2:1/x", 1},
      {"/x", 8000},
      {"", 8000},
  };
  for (const auto& c : cases) EXPECT_EQ(camera_negotiation_port(c.url), c.port) << c.url;
}

TEST(CameraNegotiationSdp, KeepsOnlyTheCodecContract) {
  // One fmtp line is split into a line per kept parameter, so max-fs disappears while its three
  // neighbours stay. The rtx mapping, the ICE password, the four-digit payload type and the whole
  // line for 98 leave nothing behind.
  const std::string answer =
      "v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 96 97\r\n"
      "a=rtpmap:96 H264/90000\r\n"
      "a=rtpmap:97 rtx/90000\r\n"
      "a=fmtp:96 level-asymmetry-allowed=1; packetization-mode=1;profile-level-id=42e01f;max-fs=3600\r\n"
      "a=ice-pwd:verysecretpassword\r\n"
      "a=rtpmap:1234 VP8/90000\n"
      "a=fmtp:98 profile-level-id=42e01; packetization-mode=2\n";
  EXPECT_EQ(camera_sdp_lines(answer),
            (std::vector<std::string>{"a=rtpmap:96 H264/90000", "a=fmtp:96 level-asymmetry-allowed=1",
                                      "a=fmtp:96 packetization-mode=1", "a=fmtp:96 profile-level-id=42e01f"}));
  EXPECT_TRUE(camera_sdp_lines("").empty());
  EXPECT_TRUE(camera_sdp_lines(std::string(131073, '\n')).empty());
  std::string many;
  // Forty well-formed lines come back as 32: the surplus is cut off and the list is not refused as
  // a whole.
  for (int i = 0; i < 40; ++i) many += "a=rtpmap:" + std::to_string(i) + " VP9/90000\n";
  EXPECT_EQ(camera_sdp_lines(many).size(), 32u);
}

TEST(CameraNegotiationTrace, RecordsTheContractOnlyWithMedia) {
  ASSERT_TRUE(diagnostic_trace().begin(501, "p1", "s501", "elegoo_cc2", true));
  const std::string offer = "v=0\r\na=rtpmap:96 H264/90000\r\na=imageattr:98 recv [x=640,y=360]\r\n";
  {
    DiagnosticTransportTrace trace;
    trace.camera_signaling("http://10.0.0.2:8554/call/webrtc_local", 200, offer, "a=rtpmap:96 H264/90000");
    trace.camera_signaling("http://10.0.0.2/call/webrtc_local", 204, "", "");
    // "v=0" holds no codec line, yet this exchange ends as "ok", while the empty answer before it
    // ends as "parse_error".
    trace.camera_signaling("http://10.0.0.2/call/webrtc_local", 204, "", "v=0");
  }
  const std::vector<std::string> lines = drain(diagnostic_trace(), 501);
  ASSERT_EQ(lines.size(), 3u);
  const std::string metadata = member_of(lines[0], "metadata");
  // The 640 by 360 request matches the imageattr line in the offer. With the empty offer of the
  // second exchange, probe_variant is 0 and the requested_ members are absent.
  EXPECT_EQ(metadata,
            R"({"camera_negotiation":true,"representation":"codec_contract","path":"/call/webrtc_local",)"
            R"("method":"POST","wire_format":"base64-json-sdp","content_type":"plain/text","status":200,)"
            R"("probe_variant":1,"requested_width":640,"requested_height":360,"requested_fps":5,)"
            R"("request_mechanism":"sdp-imageattr-framerate","port":8554,"protocol":"elegoo_cc2"})");
  EXPECT_EQ(member_of(lines[0], "payload"),
            R"({"offer":["a=rtpmap:96 H264/90000"],"answer":["a=rtpmap:96 H264/90000"]})");
  EXPECT_EQ(member_of(lines[0], "outcome"), R"("ok")");
  EXPECT_EQ(member_of(lines[0], "transport"), R"("webrtc")");
  EXPECT_EQ(member_of(lines[0], "correlation_id").rfind("\"camera-negotiation-", 0), 0u);
  EXPECT_NE(member_of(lines[1], "metadata").find(R"("status":204,"probe_variant":0,"port":8000)"),
            std::string::npos);
  EXPECT_EQ(member_of(lines[1], "payload"), R"({"offer":[],"answer":[]})");
  EXPECT_EQ(member_of(lines[1], "outcome"), R"("parse_error")");
  EXPECT_EQ(member_of(lines[2], "outcome"), R"("ok")");

  // The last argument turns media off, and then the same kind of exchange leaves no record at all.
  ASSERT_TRUE(diagnostic_trace().begin(502, "p1", "s502", "elegoo_cc2", false));
  {
    DiagnosticTransportTrace trace;
    trace.camera_signaling("http://10.0.0.2:8554/call/webrtc_local", 200, offer, "v=0");
  }
  EXPECT_TRUE(drain(diagnostic_trace(), 502).empty());
  diagnostic_trace().stop();
}
