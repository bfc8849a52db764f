// The SDCP wire helpers a device-side client uses: the printer address it is
// given, the hosts it may talk to at once, the handshake reply and the frames
// it reassembles.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/printers/sdcp/sdcp_endpoint.h"
#include "platform/printers/sdcp/sdcp_frames.h"
#include "platform/printers/sdcp/sdcp_host_lease.h"
#include "platform/printers/sdcp/sdcp_upgrade.h"

namespace {

using namespace tessaline::platform;

// A missing port becomes 3030 and host names come back in lower case. Numeric addresses have to be
// private or link-local, and names either a single label or end in .local.
TEST(SdcpEndpoint, PrivateAddressesAndLocalNames) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    std::uint16_t port;
  };
  const Case cases[] = {
      {"192.168.1.20", "192.168.1.20", 3030},
      {"192.168.1.20:3031", "192.168.1.20", 3031},
      {"192.168.1.20:03031", "192.168.1.20", 3031},
      {"172.31.0.1", "172.31.0.1", 3030},
      {"169.254.3.4:1", "169.254.3.4", 1},
      {"Printer-Lab", "printer-lab", 3030},
      {"MY-PRINTER.LOCAL", "my-printer.local", 3030},
      {"192.168.1.20.local", "192.168.1.20.local", 3030},
      {"8.8.8.8", nullptr, 0},
      {"172.15.0.1", nullptr, 0},
      {"010.0.0.1", nullptr, 0},
      {"192.168.1.20:0", nullptr, 0},
      {"192.168.1.20:", nullptr, 0},
      {"192.168.1.20:70000", nullptr, 0},
      {"192.168.1.20:30:31", nullptr, 0},
      {":3030", nullptr, 0},
      {"printer.example.com", nullptr, 0},
      {"0x0a000001", nullptr, 0},
      {"3232235796", nullptr, 0},
      {"-printer", nullptr, 0},
      {"printer-", nullptr, 0},
      {"a.local.", nullptr, 0},
      {"printer/admin", nullptr, 0},
      {"user@printer", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const Case& c : cases) {
    const std::optional<SdcpEndpoint> endpoint = elegoo_sdcp_endpoint(c.text);
    // An ASSERT, because going on after a mismatch would read the host of a row where it is null.
    ASSERT_EQ(endpoint.has_value(), c.host != nullptr) << c.text;
    if (!endpoint) continue;
    EXPECT_EQ(endpoint->host, c.host) << c.text;
    EXPECT_EQ(endpoint->port, c.port) << c.text;
  }
  // 63 characters is the longest label DNS allows, so the pair of checks sits on both sides of
  // that limit.
  EXPECT_FALSE(elegoo_sdcp_endpoint(std::string(64, 'a'))) << "a label of 64 characters";
  EXPECT_TRUE(elegoo_sdcp_endpoint(std::string(63, 'a')));
  EXPECT_FALSE(elegoo_sdcp_endpoint(std::string(137, 'a')));
}

TEST(SdcpHostLease, SixHostsOnceEach) {
  // A lease lasts as long as its object, so the vector is what keeps the six hosts taken.
  std::vector<std::unique_ptr<SdcpHostLease>> leases;
  for (int i = 0; i < 6; ++i) {
    leases.push_back(std::make_unique<SdcpHostLease>("printer-" + std::to_string(i)));
    EXPECT_TRUE(leases.back()->granted()) << i;
  }
  // The name is new, so the refusal comes from the number of hosts and not from a repeat.
  EXPECT_FALSE(SdcpHostLease("printer-7").granted()) << "a seventh host";
  {
    // The inner scope ends this refused lease before the granted one is given up, so no other
    // object for printer-2 exists when it is asked for again.
    const SdcpHostLease again("printer-2");
    EXPECT_FALSE(again.granted()) << "a host already leased";
  }
  // Destroys the lease at index 2, which is the one for printer-2, and leaves five held.
  leases.erase(leases.begin() + 2);
  const SdcpHostLease freed("printer-2");
  EXPECT_TRUE(freed.granted()) << "leased again once its lease ended";
}

TEST(SdcpUpgrade, ReplyToTheOpeningHandshake) {
  // Handed to the check as the expected value; the header in the reply has to match it.
  const std::string accept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";
  const std::string status = "HTTP/1.1 101 Switching Protocols\r\n";
  // Ends with the line break of its last header only, so a row has to add one more to form the
  // blank line that closes the head. The mixed case and the list in Connection show that tokens
  // are compared without regard to case and looked up among several.
  const std::string valid_headers = "Upgrade: WebSocket\r\nConnection: keep-alive, UPGRADE\r\nSec-WebSocket-Accept: " +
                                    accept + "\r\n";
  struct Case {
    const char* name;
    std::string reply;
    bool valid;
  };
  // Most rows add one thing to a head that is otherwise valid, so that thing alone decides. The
  // repeated header is spelled in lower case and still counts as the same name. Content-Length is
  // accepted with 0 only, since no body may follow.
  const Case cases[] = {
      {"mixed-case tokens", status + valid_headers + "\r\n", true},
      {"an empty content length", status + valid_headers + "Content-Length: 0\r\n\r\n", true},
      {"another header is ignored", status + valid_headers + "Server: printer\r\n\r\n", true},
      {"a repeated header", status + valid_headers + "upgrade: websocket\r\n\r\n", false},
      {"a body announced", status + valid_headers + "Content-Length: 5\r\n\r\n", false},
      {"no accept header", status + "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n", false},
      {"a wrong accept", status + "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: x\r\n\r\n", false},
      {"not ended by a blank line", status + valid_headers, false},
      {"another status", "HTTP/1.1 200 OK\r\n" + valid_headers + "\r\n", false},
      {"a redirect", status + valid_headers + "Location: http://x/\r\n\r\n", false},
      {"an extension", status + valid_headers + "Sec-WebSocket-Extensions: permessage-deflate\r\n\r\n", false},
      {"a header without a colon", status + valid_headers + "Broken\r\n\r\n", false},
      {"a name with a space", status + valid_headers + "Bad Name: x\r\n\r\n", false},
      {"bytes after the head", status + valid_headers + "\r\nxx\r\n\r\n", false},
      {"a byte beyond ASCII", status + valid_headers + "X-Note: \xC3\xA9\r\n\r\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(elegoo_sdcp_valid_upgrade(c.reply, accept), c.valid) << c.name;
  EXPECT_FALSE(elegoo_sdcp_valid_upgrade(status + valid_headers + std::string(4096, 'x') + "\r\n\r\n", accept));
}

TEST(SdcpFrames, ReassemblesTextMessagesWithinTheirLimit) {
  ElegooSdcpFrames frames;
  // The arguments are opcode, final flag, payload length of the whole frame, offset of this chunk
  // in it, and the chunk. Four of ten bytes leave the frame open; the next chunk starts at offset
  // 4 and its six bytes complete it.
  EXPECT_EQ(frames.append(1, true, 10, 0, "0123"), SdcpFrameResult::more);
  EXPECT_EQ(frames.append(1, true, 10, 4, "456789"), SdcpFrameResult::message);
  EXPECT_EQ(frames.take(), "0123456789");
  EXPECT_EQ(frames.take(), "") << "taken once";

  // Fragments: a non-final text frame, then a continuation.
  EXPECT_EQ(frames.append(1, false, 3, 0, "abc"), SdcpFrameResult::more);
  EXPECT_EQ(frames.append(9, true, 2, 0, "hi"), SdcpFrameResult::control) << "a ping between fragments";
  // Opcode 0 continues the text frame before the ping. The result abcde shows that the ping's
  // payload "hi" did not get into the message and that the held "abc" was kept.
  EXPECT_EQ(frames.append(0, true, 2, 0, "de"), SdcpFrameResult::message);
  EXPECT_EQ(frames.take(), "abcde");

  struct Broken {
    const char* name;
    std::uint32_t opcode;
    bool fin;
    std::uint64_t length;
    std::uint64_t offset;
    std::string chunk;
  };
  // Opcodes are those of WebSocket: 0 continuation, 1 text, 2 binary, 9 ping. The rows for 126 and
  // 16,385 bytes pass an empty chunk, so the announced length alone is refused, before any payload
  // arrives.
  const Broken broken[] = {
      {"a first chunk at another offset", 1, true, 10, 2, "ab"},
      {"a continuation with nothing before it", 0, true, 2, 0, "ab"},
      {"a binary frame", 2, true, 2, 0, "ab"},
      {"a ping of 126 bytes", 9, true, 126, 0, ""},
      {"a fragmented ping", 9, false, 1, 0, "x"},
      {"a chunk beyond its frame", 1, true, 2, 0, "abc"},
      {"a message of 16,385 bytes", 1, true, 16385, 0, ""},
      // The length must not wrap the sum with what is held.
      {"a length near 2^64", 1, true, UINT64_MAX - 2, 0, "x"},
  };
  // A new assembler for each row, so that no row depends on what an earlier one left behind.
  for (const Broken& b : broken) {
    ElegooSdcpFrames fresh;
    EXPECT_EQ(fresh.append(b.opcode, b.fin, b.length, b.offset, b.chunk), SdcpFrameResult::protocol_error) << b.name;
    EXPECT_EQ(fresh.take(), "") << b.name;
  }
  // The largest payload a control frame may have, one byte less than the refused ping above.
  EXPECT_EQ(ElegooSdcpFrames().append(9, true, 125, 0, std::string(125, 'p')), SdcpFrameResult::control);

  // Fragments adding up past the limit, and a huge continuation after a
  // fragment: refused, and the assembly starts afresh.
  ElegooSdcpFrames long_message;
  EXPECT_EQ(long_message.append(1, false, 16000, 0, std::string(16000, 'x')), SdcpFrameResult::more);
  // 16000 held and 385 announced make 16385, one over the limit of 16384.
  EXPECT_EQ(long_message.append(0, true, 385, 0, ""), SdcpFrameResult::protocol_error);
  EXPECT_EQ(long_message.append(1, false, 10, 0, std::string(10, 'y')), SdcpFrameResult::more);
  // With 10 bytes held, adding this length in 64 bits would wrap round to 4 and look well within
  // the limit.
  EXPECT_EQ(long_message.append(0, false, UINT64_MAX - 5, 0, "y"), SdcpFrameResult::protocol_error);
  // Only "z" comes out, so neither the x nor the y fragments survived the two errors.
  EXPECT_EQ(long_message.append(1, true, 1, 0, "z"), SdcpFrameResult::message);
  EXPECT_EQ(long_message.take(), "z");

  // A wrong chunk inside a frame.
  ElegooSdcpFrames wrong;
  EXPECT_EQ(wrong.append(1, true, 10, 0, "0123"), SdcpFrameResult::more);
  // Four bytes have arrived, so the next chunk must start at offset 4; 5 would leave a gap.
  EXPECT_EQ(wrong.append(1, true, 10, 5, "56789"), SdcpFrameResult::protocol_error);
  EXPECT_EQ(wrong.append(1, true, 11, 0, "0123"), SdcpFrameResult::more) << "cleared: a new frame may start";
}

}  // namespace
