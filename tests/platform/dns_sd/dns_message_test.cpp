/*
 * Checks the DNS message parser and the decoders for single records, using replies captured to
 * files and byte strings built by hand. parse_dns_message splits a datagram into questions and
 * records and refuses the whole of it on a structural fault. The decoders then read one record's
 * data, and they take the message bytes as well, because a compressed name may point back to an
 * earlier part. Tests therefore keep the bytes beside the parsed message. The last test goes the
 * other way, building a query and parsing it back.
 */
#include "platform/dns_sd/dns_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/dns_sd/dns_name.h"
#include "platform/dns_sd/txt_record.h"

namespace {

namespace dns = tessaline::platform;
using dns::DnsParseError;

// Replies captured in the printer lab (tests/lab/capture_mdns_replies.py):
// avahi-daemon's, and the hostile responder's (lab/sims/mdns_hostile.py).
std::string captured(const std::string& name) {
  // The path starts from this source file and climbs three directories to the root of the tree, so
  // the test needs the sources in place when it runs.
  const std::filesystem::path file =
      std::filesystem::path(__FILE__).parent_path() / "../../../fuzz/corpus/dns_message" / (name + ".bin");
  std::ifstream in(file, std::ios::binary);
  // A missing file fails here, but the function carries on and returns an empty string, so a parse
  // failure may follow it in the output.
  EXPECT_TRUE(in.good()) << file;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A name that cannot be encoded becomes an empty string instead of failing, so a typing error in a
// test shows up only in a later comparison.
std::string wire(const std::string& text) { return dns::dns_name_wire(text).value_or(std::string()); }

// Returns only the parsed structure. Callers that go on to decode records need the bytes in a
// variable of their own.
dns::DnsMessage parsed(const std::string& bytes) {
  dns::DnsMessage message;
  EXPECT_EQ(dns::parse_dns_message(bytes, message), DnsParseError::none);
  return message;
}

TEST(DnsMessage, AvahiEnumerationCompressesTheTypesItNames) {
  const std::string bytes = captured("avahi_types-0");
  const dns::DnsMessage message = parsed(bytes);
  ASSERT_EQ(message.questions.size(), 1u);
  EXPECT_TRUE(dns::dns_names_equal(message.questions[0].name, wire("_services._dns-sd._udp.local")));
  std::vector<std::string> types;
  for (const dns::DnsRecord& record : message.records) {
    EXPECT_EQ(record.type, dns::dns_type_ptr);
    EXPECT_EQ(record.klass, dns::dns_class_in);
    EXPECT_EQ(record.ttl, 10u);  // legacy-unicast replies cap the TTL at 10 s
    // Each type's data ends in a pointer: only read whole is it a name.
    EXPECT_NE(static_cast<unsigned char>(dns::dns_record_data(bytes, record).back()), 0u);
    // The data by itself is not enough to read the name, since its closing pointer leads elsewhere
    // in the message; hence the full bytes are passed.
    const std::optional<std::string> name = dns::dns_record_name(bytes, record);
    ASSERT_TRUE(name);
    types.push_back(dns::dns_name_text(*name));
  }
  EXPECT_EQ(types, (std::vector<std::string>{"_snapmaker._tcp.local.", "_creality-k1._udp.local.", "_ipp._tcp.local.",
                                             "_moonraker._tcp.local."}));
}

TEST(DnsMessage, AvahiBrowseAnswerCarriesTheInstanceAndItsRecords) {
  const std::string bytes = captured("avahi_browse_ipp-0");
  const dns::DnsMessage message = parsed(bytes);
  // The indexes below rely on this count and on the order of the capture: PTR, TXT, SRV, A.
  ASSERT_EQ(message.records.size(), 4u);
  EXPECT_EQ(message.header.flags & dns::dns_flag_response, dns::dns_flag_response);
  // \032 is the decimal escape for byte 32, a space, and the 3D after it is ordinary text, so the
  // instance is called "Lab 3D".
  EXPECT_EQ(dns::dns_name_text(dns::dns_record_name(bytes, message.records[0]).value_or("")),
            "Lab\\0323D._ipp._tcp.local.");  // a blank is escaped, as DNS-SD writes it
  // The cache-flush bit of the TXT, SRV and A answers is masked off the class.
  for (const dns::DnsRecord& record : message.records) EXPECT_EQ(record.klass, dns::dns_class_in);
  // The view owns no bytes, so the string it was taken from has to stay alive while values are
  // looked up.
  const std::string_view txt = dns::dns_record_data(bytes, message.records[1]);
  EXPECT_EQ(dns::txt_value(txt, "pdl").value_or(""), "application/pdf,model/3mf");
  const std::optional<dns::DnsService> service = dns::dns_record_service(bytes, message.records[2]);
  ASSERT_TRUE(service);
  EXPECT_EQ(service->port, 631);
  EXPECT_EQ(dns::dns_name_text(service->target), "lab-moon.local.");
  EXPECT_TRUE(dns::dns_record_ipv4(bytes, message.records[3]));
}

TEST(DnsMessage, AvahiResolveAndAddressReplies) {
  const std::string resolve = captured("avahi_resolve_snapmaker-0");
  const dns::DnsMessage message = parsed(resolve);
  ASSERT_EQ(message.questions.size(), 2u);
  EXPECT_EQ(message.questions[0].type, dns::dns_type_srv);
  EXPECT_EQ(message.questions[1].type, dns::dns_type_txt);
  // This reply puts TXT before SRV and has no PTR in front, so the indexes differ from those of
  // the browse answer.
  ASSERT_EQ(message.records.size(), 3u);
  const std::string_view txt = dns::dns_record_data(resolve, message.records[0]);
  EXPECT_EQ(dns::txt_value(txt, "machine_type").value_or(""), "Snapmaker U1");
  EXPECT_EQ(dns::txt_value(txt, "version").value_or(""), "v1.2.3");
  EXPECT_EQ(dns::dns_record_service(resolve, message.records[1]).value_or(dns::DnsService{}).port, 8080);

  const std::string address = captured("avahi_address-0");
  const dns::DnsMessage answer = parsed(address);
  ASSERT_EQ(answer.records.size(), 1u);
  // The address is a 32-bit number with its first octet on top, so shifting by 24 leaves the 10 of
  // 10.x.x.x. A failed decode gives 0 and does not match.
  EXPECT_EQ(dns::dns_record_ipv4(address, answer.records[0]).value_or(0) >> 24, 10u);
}

// Every hostile form the lab's responder sends, as it arrived.
TEST(DnsMessage, HostileRepliesAreRefusedWhole) {
  struct Case {
    const char* capture;
    DnsParseError error;
  };
  // The error tells how far parsing got: bad_name for a name that cannot be followed, short_record
  // for a cut in the fixed fields, data_past_end for a declared length larger than what is there.
  const Case cases[] = {
      {"hostile_loop_browse-0", DnsParseError::bad_name},
      {"hostile_forward_browse-0", DnsParseError::bad_name},
      {"hostile_long-name_browse-0", DnsParseError::bad_name},
      {"hostile_long-label_browse-0", DnsParseError::bad_name},
      {"hostile_truncated_browse-0", DnsParseError::short_record},
      {"hostile_rdlength_browse-0", DnsParseError::data_past_end},
      {"hostile_loop_address-0", DnsParseError::bad_name},
      {"hostile_truncated_resolve-0", DnsParseError::short_record},
      {"hostile_rdlength_resolve-0", DnsParseError::data_past_end},
  };
  for (const Case& c : cases) {
    dns::DnsMessage message;
    EXPECT_EQ(dns::parse_dns_message(captured(c.capture), message), c.error) << c.capture;
    // After a refusal neither list may hold anything, so a caller cannot pick up entries read
    // before the fault.
    EXPECT_TRUE(message.records.empty() && message.questions.empty()) << c.capture;
  }
}

TEST(DnsMessage, WellFormedHostileRepliesParseForTheLayerToJudge) {
  // Wrong id, no response bit, an error code, goodbyes: the message itself is sound.
  const dns::DnsMessage wrong_id = parsed(captured("hostile_wrong-id_browse-0"));
  const dns::DnsMessage not_response = parsed(captured("hostile_not-response_browse-0"));
  const dns::DnsMessage failure = parsed(captured("hostile_rcode_browse-0"));
  const dns::DnsMessage goodbye = parsed(captured("hostile_goodbye_browse-0"));
  EXPECT_EQ(not_response.header.flags & dns::dns_flag_response, 0);
  // Code 2 is a server failure. The parser reports it as data and does not treat it as a parse
  // error.
  EXPECT_EQ(dns::dns_rcode(failure.header), 2);
  // Without this check an empty record list would let the loop below pass without testing
  // anything. A TTL of 0 is how mDNS withdraws a record.
  ASSERT_FALSE(goodbye.records.empty());
  for (const dns::DnsRecord& record : goodbye.records) EXPECT_EQ(record.ttl, 0u);
  EXPECT_FALSE(wrong_id.records.empty());
}

TEST(DnsMessage, FloodsParseWithinTheirDatagram) {
  const std::string types = captured("hostile_flood-types_types-0");
  EXPECT_EQ(parsed(types).records.size(), 302u);  // 300 flood types and the zone's two
  const std::string addresses = captured("hostile_flood-addresses_address-0");
  EXPECT_EQ(parsed(addresses).records.size(), 30u);
}

// Crafted forms: every read stays inside the message.
TEST(DnsMessage, StructureThatRunsPastTheEndIsRefused) {
  // The length is given explicitly because the text contains zero bytes, at which a plain literal
  // would be cut. The header has id 0x1234, the response flag, no questions and one answer.
  const std::string header("\x12\x34\x84\x00\x00\x00\x00\x01\x00\x00\x00\x00", 12);
  const std::string record_name = wire("a.local");
  struct Case {
    const char* what;
    std::string bytes;
    DnsParseError error;
  };
  // The shared header promises one answer, so a case fails at the point where that answer breaks
  // off: the fixed fields after the name take ten bytes and only five are given, or the length
  // says 5 and four bytes follow. The question case brings its own header with one question and no
  // answers. "\x01" and "a" are separate literals because a hex escape would otherwise take the
  // letter as another digit.
  const Case cases[] = {
      {"11-byte header", header.substr(0, 11), DnsParseError::short_header},
      {"an answer promised, none there", header, DnsParseError::bad_name},
      {"name without its end", header + std::string("\x01" "a", 2), DnsParseError::bad_name},
      {"pointer cut in half", header + std::string("\xC0", 1), DnsParseError::bad_name},
      {"record fixed part cut", header + record_name + std::string("\x00\x01\x00\x01\x00", 5),
       DnsParseError::short_record},
      {"data length past the end",
       header + record_name + std::string("\x00\x01\x00\x01\x00\x00\x00\x0a\x00\x05\x0a\x00\x00\x01", 14),
       DnsParseError::data_past_end},
      {"question type cut",
       std::string("\x12\x34\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12) + record_name + std::string("\x00", 1),
       DnsParseError::short_question},
  };
  for (const Case& c : cases) {
    dns::DnsMessage message;
    EXPECT_EQ(dns::parse_dns_message(c.bytes, message), c.error) << c.what;
  }
}

TEST(DnsMessage, RecordDataDecodersWantTheirExactShape) {
  const std::string header("\x12\x34\x84\x00\x00\x00\x00\x01\x00\x00\x00\x00", 12);
  // Builds a message with one answer at known offsets, which the pointers below depend on. The
  // owner name starts right after the header at 12 (0x0C) and takes 9 bytes; type, class, TTL and
  // length take 10 more, so the data starts at 31 (0x1F).
  const auto with_data = [&](std::uint16_t type, const std::string& data) {
    std::string bytes = header + wire("a.local");
    // DNS numbers are sent with the high byte first, so the type and the length are written byte
    // by byte.
    bytes += static_cast<char>(type >> 8);
    bytes += static_cast<char>(type & 0xFF);
    bytes += std::string("\x80\x01\x00\x00\x00\x0a", 6);  // class IN with cache flush, TTL 10
    bytes += static_cast<char>(data.size() >> 8);
    bytes += static_cast<char>(data.size() & 0xFF);
    return bytes + data;
  };
  // The record is copied out before the message goes away, and at(0) throws instead of reading
  // past the end if nothing was parsed.
  const auto record_of = [](const std::string& bytes) {
    dns::DnsMessage message;
    EXPECT_EQ(dns::parse_dns_message(bytes, message), DnsParseError::none);
    return message.records.at(0);
  };

  std::string a = with_data(dns::dns_type_a, std::string("\x0a\x00\x00\x05", 4));
  EXPECT_EQ(dns::dns_record_ipv4(a, record_of(a)), 0x0A000005u);
  // The class was written as 0x8001; the parser removes the top bit, so callers compare against
  // plain IN.
  EXPECT_EQ(record_of(a).klass, dns::dns_class_in);
  // An address has exactly four bytes; three and five are both refused rather than padded or cut.
  for (const std::string& data : {std::string("\x0a\x00\x00", 3), std::string("\x0a\x00\x00\x05\x00", 5)}) {
    const std::string bytes = with_data(dns::dns_type_a, data);
    EXPECT_FALSE(dns::dns_record_ipv4(bytes, record_of(bytes))) << data.size();
  }
  // A PTR name pointing back at the owner is expanded; one that leaves
  // bytes over, or points at itself, is not a name.
  const std::string back = with_data(dns::dns_type_ptr, std::string("\x01" "b\xC0\x0C", 4));
  // The data is the label b followed by a pointer to offset 0x0C, the owner a.local, which gives
  // b.a.local.
  EXPECT_EQ(dns::dns_name_text(dns::dns_record_name(back, record_of(back)).value_or("")), "b.a.local.");
  // A pointer ends a name, so the zero byte after it is left over and the data as a whole is no
  // longer a single name.
  const std::string spare = with_data(dns::dns_type_ptr, std::string("\x01" "b\xC0\x0C\x00", 5));
  EXPECT_FALSE(dns::dns_record_name(spare, record_of(spare)));
  const std::string self = with_data(dns::dns_type_ptr, std::string("\xC0\x1F", 2));  // its own offset
  EXPECT_FALSE(dns::dns_record_name(self, record_of(self)));
  // Priority and weight are 0, the port is 0x1BD5 = 7125, and the target is a pointer to the owner
  // name.
  const std::string srv = with_data(dns::dns_type_srv, std::string("\x00\x00\x00\x00\x1b\xd5\xC0\x0C", 8));
  EXPECT_EQ(dns::dns_record_service(srv, record_of(srv)).value_or(dns::DnsService{}).port, 7125);
  // The port is complete, but there is no target name, so no service is returned at all.
  const std::string short_srv = with_data(dns::dns_type_srv, std::string("\x00\x00\x00\x00\x1b\xd5", 6));
  EXPECT_FALSE(dns::dns_record_service(short_srv, record_of(short_srv)));
}

TEST(DnsMessage, QueryAsksEachQuestionInClassIn) {
  // The question leaves its class at 0, and the query is still expected to carry class IN, so
  // dns_query supplies the class itself.
  const std::string query = dns::dns_query(0xBEEF, {{wire("_ipp._tcp.local"), dns::dns_type_ptr, 0}});
  const dns::DnsMessage message = parsed(query);
  EXPECT_EQ(message.header.id, 0xBEEF);
  EXPECT_EQ(message.header.flags, 0);
  ASSERT_EQ(message.questions.size(), 1u);
  EXPECT_EQ(message.questions[0].klass, dns::dns_class_in);
  // The header takes 12 bytes and the name 17: length bytes and labels come to 5 + 5 + 6, plus the
  // closing zero. Type and class add 4, which makes 33.
  EXPECT_EQ(query.size(), 12u + 17u + 4u);  // uncompressed: no responder needs to follow a pointer
}

}  // namespace
