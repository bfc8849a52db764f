/*
 * Builds mDNS replies byte by byte, parses them and feeds them to the collectors for browsing, raw
 * records, resolving and address lookup. A collector remembers earlier replies, so most tests call
 * take several times on one object and expect only news to be reported. The later tests cover what
 * surrounds the collectors: which packets and headers count as replies, which service types are
 * valid, and which arguments keep an operation from starting.
 */
#include "desktop/net/mdns/dns_sd_answers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/net/mdns/mdns_dns_sd.h"
#include "desktop/net/mdns/mdns_query.h"
#include "platform/dns_sd/dns_message.h"
#include "platform/dns_sd/dns_name.h"

namespace {

namespace dns = tessaline::platform;
using desktop::dns_sd_flag_add;

// Encodes a dotted name as length-prefixed labels. A name that cannot be encoded becomes an empty
// string without any failure, so use valid names here.
std::string wire(const std::string& text) { return dns::dns_name_wire(text).value_or(std::string()); }

// Appends in network order, high byte first: 0x8400 becomes 84 00.
void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xFF);
}

struct Rr {
  std::string name;  // text
  std::uint16_t type;
  // Raw record data, passed on as it is, so a test can put in compressed names or data of the
  // wrong length.
  std::string data;
  // A ttl of 0 makes the record a goodbye.
  std::uint32_t ttl = 10;
  std::uint16_t klass = 0x8001;  // IN with the cache-flush bit, as responders send answers
};

// One reply with the given answers (and additional records), names uncompressed.
std::string reply(const std::vector<Rr>& answers, const std::vector<Rr>& additionals = {},
                  const std::vector<Rr>& authorities = {}) {
  std::string out;
  put16(out, 7);
  // Marks the message as an authoritative response.
  put16(out, 0x8400);
  // There are no questions, so the first record's owner name starts right behind the 12-byte
  // header. The compressed names in the tests rely on that offset.
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(answers.size()));
  // The wire order is answers, authorities, additionals, which differs from the parameter order.
  // The loop below must write the sections in the same order as these counts.
  put16(out, static_cast<std::uint16_t>(authorities.size()));
  put16(out, static_cast<std::uint16_t>(additionals.size()));
  for (const auto* section : {&answers, &authorities, &additionals}) {
    for (const Rr& rr : *section) {
      out += wire(rr.name);
      put16(out, rr.type);
      put16(out, rr.klass);
      // The 32-bit ttl goes out as two halves, upper half first.
      put16(out, static_cast<std::uint16_t>(rr.ttl >> 16));
      put16(out, static_cast<std::uint16_t>(rr.ttl & 0xFFFF));
      // Computed from the data, so even a malformed record is framed correctly and the records
      // after it still parse.
      put16(out, static_cast<std::uint16_t>(rr.data.size()));
      out += rr.data;
    }
  }
  return out;
}

// The check is not fatal: a message that fails to parse is reported, and the test goes on with
// whatever was filled in.
dns::DnsMessage parsed(const std::string& bytes) {
  dns::DnsMessage message;
  EXPECT_EQ(dns::parse_dns_message(bytes, message), dns::DnsParseError::none);
  return message;
}

template <typename Answers>
auto take(Answers& answers, const std::string& bytes) {
  // Passes the raw bytes next to the parsed message, because a compressed name in record data
  // points to an offset in the whole message.
  return answers.take(bytes, parsed(bytes));
}

std::string srv(std::uint16_t port, const std::string& target) {
  std::string out;
  // Priority and weight, both zero, come before the port in service record data.
  put16(out, 0);
  put16(out, 0);
  put16(out, port);
  return out + wire(target);
}

// Encodes 10.0.0.last. The length of 3 is needed because the literal contains NUL bytes.
std::string a(std::uint8_t last) { return std::string("\x0a\x00\x00", 3) + static_cast<char>(last); }

TEST(DnsSdAnswers, BrowseReportsEachInstanceOnceUntilItsGoodbye) {
  const std::string type = "_ipp._tcp.local";
  desktop::BrowseAnswers browse(wire(type), "_ipp._tcp.", "local.", 3);
  // Three records give two instances. "LAB 3D" equals "Lab 3D" without regard to case, and the
  // spelling heard first is the one reported. The third record shows that the owner name is
  // compared the same way.
  const auto first = take(browse, reply({{type, dns::dns_type_ptr, wire("Lab 3D." + type)},
                                         {type, dns::dns_type_ptr, wire("LAB 3D." + type)},  // same name
                                         {"_IPP._TCP.LOCAL", dns::dns_type_ptr, wire("Other." + type)}}));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].name, "Lab 3D");
  EXPECT_EQ(first[0].type, "_ipp._tcp.");
  EXPECT_EQ(first[0].domain, "local.");
  EXPECT_EQ(first[0].interface, 3u);
  EXPECT_EQ(first[0].flags, dns_sd_flag_add);
  EXPECT_EQ(first[1].name, "Other");
  // Heard again: no news. Its goodbye: a removal. A goodbye of the unknown: nothing.
  EXPECT_TRUE(take(browse, reply({{type, dns::dns_type_ptr, wire("Lab 3D." + type)}})).empty());
  // The first goodbye removes a reported instance; the second names one that was never reported
  // and stays silent.
  const auto gone = take(browse, reply({{type, dns::dns_type_ptr, wire("Lab 3D." + type), 0},
                                        {type, dns::dns_type_ptr, wire("Never." + type), 0}}));
  ASSERT_EQ(gone.size(), 1u);
  // A removal is recognised by the missing add bit.
  EXPECT_EQ(gone[0].flags & dns_sd_flag_add, 0u);
  // The goodbye also erased the memory of the instance, so hearing it again is news once more.
  EXPECT_EQ(take(browse, reply({{type, dns::dns_type_ptr, wire("Lab 3D." + type)}})).size(), 1u);
}

TEST(DnsSdAnswers, BrowseTakesOnlyInstancesOfTheBrowsedType) {
  const std::string type = "_ipp._tcp.local";
  desktop::BrowseAnswers browse(wire(type), "_ipp._tcp.", "local.", 1);
  // Instances A to F each break one condition: a single label in front of the type, the right type
  // in the data, the right owner name, a pointer record, and the Internet class. G passes although
  // its name is compressed: the bytes C0 0C point to offset 12, where the browsed type stands.
  const auto replies = take(browse, reply({
                                              {type, dns::dns_type_ptr, wire("A.b._ipp._tcp.local")},  // two labels
                                              {type, dns::dns_type_ptr, wire("C._ipps._tcp.local")},
                                              {"_ipps._tcp.local", dns::dns_type_ptr, wire("D._ipps._tcp.local")},
                                              {type, dns::dns_type_txt, wire("E." + type)},
                                              {type, dns::dns_type_ptr, wire("F." + type), 10, 0x0003},
                                              // compressed: G and the owner name at offset 12
                                              {type, dns::dns_type_ptr, std::string("\x01G\xC0\x0C", 4)},
                                          },
                                          {{type, dns::dns_type_ptr, wire("Extra." + type)}},
                                          {{type, dns::dns_type_ptr, wire("Authority." + type)}}));
  ASSERT_EQ(replies.size(), 2u);  // the compressed instance and the additional record's
  EXPECT_EQ(replies[0].name, "G");
  // Answers are reported before additional records, and the authority record is not used at all.
  EXPECT_EQ(replies[1].name, "Extra");
}

TEST(DnsSdAnswers, RecordQueryHandsPtrDataExpanded) {
  const std::string name = "_services._dns-sd._udp.local";
  desktop::RecordAnswers records(wire(name), dns::dns_type_ptr, dns::dns_class_in, 2);
  // The type's data points back at the owner name's "local" (offset 12 + 23).
  std::string bytes = reply({{name, dns::dns_type_ptr, std::string("\x04_ipp\x04_tcp\xC0\x23", 12)}});
  // The owner name's first three labels take 10 + 8 + 5 = 23 bytes, so the pointer C0 23 leads to
  // offset 35, where "local" begins.
  const auto replies = take(records, bytes);
  ASSERT_EQ(replies.size(), 1u);
  // The pointer is replaced by the full name, since an offset means nothing to a caller who does
  // not hold the message.
  EXPECT_EQ(replies[0].data, wire("_ipp._tcp.local"));
  EXPECT_EQ(replies[0].name, "_services._dns-sd._udp.local.");
  // The record was sent with class 0x8001; the cache-flush bit is removed before it is handed on.
  EXPECT_EQ(replies[0].klass, dns::dns_class_in);
  EXPECT_EQ(replies[0].ttl, 10u);
  EXPECT_EQ(replies[0].interface, 2u);
}

TEST(DnsSdAnswers, ResolveWaitsForServiceAndTxtAndReportsChanges) {
  const std::string instance = "Lab 3D._ipp._tcp.local";
  desktop::ResolveAnswers resolve(wire(instance), 4);
  // A service record alone reports nothing but is kept, so the text record in the next reply
  // completes the pair.
  EXPECT_TRUE(take(resolve, reply({{instance, dns::dns_type_srv, srv(631, "lab.local")}})).empty());
  const auto both = take(resolve, reply({{instance, dns::dns_type_txt, std::string("\x09pdl=x/3mf", 10)}}));
  ASSERT_EQ(both.size(), 1u);
  EXPECT_EQ(both[0].host_target, "lab.local.");
  EXPECT_EQ(both[0].port, 631);
  EXPECT_EQ(both[0].txt, std::string("\x09pdl=x/3mf", 10));
  // The space is escaped as a backslash and its decimal code 032; the "3D" that follows belongs to
  // the name.
  EXPECT_EQ(both[0].full_name, "Lab\\0323D._ipp._tcp.local.");
  EXPECT_EQ(both[0].interface, 4u);
  // The same again is no news; a new port is.
  EXPECT_TRUE(take(resolve, reply({{instance, dns::dns_type_srv, srv(631, "lab.local")}})).empty());
  // Only the service record comes again; the text record remembered from before completes the
  // report.
  const auto moved = take(resolve, reply({{instance, dns::dns_type_srv, srv(8631, "lab.local")}}));
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].port, 8631);
  // After the service's goodbye only a new service record resolves it again.
  EXPECT_TRUE(take(resolve, reply({{instance, dns::dns_type_srv, srv(8631, "lab.local"), 0}})).empty());
  // A new text record cannot resolve the instance by itself, because the goodbye removed the
  // stored host and port.
  EXPECT_TRUE(take(resolve, reply({{instance, dns::dns_type_txt, std::string("\x03x=1", 4)}})).empty());
  EXPECT_EQ(take(resolve, reply({{instance, dns::dns_type_srv, srv(631, "lab.local")}})).size(), 1u);
  // Records of another instance, or a malformed service record, change nothing.
  EXPECT_TRUE(take(resolve, reply({{"Other._ipp._tcp.local", dns::dns_type_srv, srv(1, "x.local")},
                                   {instance, dns::dns_type_srv, std::string("\x00\x00", 2)}}))
                  .empty());
}

TEST(DnsSdAnswers, AddressLookupKeepsEachAddressOnceAndWithinBounds) {
  desktop::AddressAnswers addresses(wire("lab.local"), 1);
  std::vector<Rr> flood;
  // The last byte repeats after 250, so 50 of the 300 records are duplicates.
  for (int index = 0; index < 300; ++index) {
    flood.push_back({"lab.local", dns::dns_type_a, a(static_cast<std::uint8_t>(index % 250))});
  }
  flood.push_back({"lab.local", dns::dns_type_a, std::string("\x0a\x00\x00\x01\x00", 5)});  // 5-byte data
  // Belongs to another host, so it is skipped, as is the 5-byte record before it, which is no IPv4
  // address.
  flood.push_back({"other.local", dns::dns_type_a, a(251)});
  const auto replies = take(addresses, reply(flood));
  ASSERT_EQ(replies.size(), 250u);  // one per distinct address
  EXPECT_EQ(replies[0].address, 0x0A000000u);
  EXPECT_EQ(replies[0].host, "lab.local.");
  // A remembered flood is bounded: past the cap nothing new is taken.
  desktop::AddressAnswers bounded(wire("lab.local"), 1);
  std::size_t reported = 0;
  // Two replies of 200 addresses each, of the form 10.round.index.1, so all 400 are distinct and
  // nothing is dropped as a duplicate.
  for (int round = 0; round < 2; ++round) {
    std::vector<Rr> wide;
    for (int index = 0; index < 200; ++index) {
      std::string data("\x0a", 1);
      data += static_cast<char>(round);
      data += static_cast<char>(index);
      data += '\x01';
      wide.push_back({"lab.local", dns::dns_type_a, data});
    }
    reported += take(bounded, reply(wide)).size();
  }
  // The first part had 250 addresses reported from one reply, so a single reply of 200 stays below
  // the cap. The limit can only be hit because it counts across replies.
  EXPECT_EQ(reported, desktop::dns_sd_known_records_max);
}

TEST(MdnsQuery, RepliesCountOnlyFromAnotherOnLinkHostsPort5353) {
  const desktop::MdnsInterface lan{3, 0x0A000002, 0xFFFFFF00};  // 10.0.0.2/24 on index 3
  struct Case {
    const char* what;
    desktop::MdnsSource source;
    bool accepted;
  };
  const Case cases[] = {
      {"a printer", {0x0A000010, 5353, 3, false}, true},
      {"another port", {0x0A000010, 5354, 3, false}, false},
      {"ourselves", {0x0A000002, 5353, 3, false}, false},
      {"off the subnet", {0x0A000110, 5353, 3, false}, false},
      {"the broadcast address", {0x0A0000FF, 5353, 3, false}, false},
      {"arrived on another interface", {0x0A000010, 5353, 4, false}, false},
      {"cut by the buffer", {0x0A000010, 5353, 3, true}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop::mdns_source_accepted(c.source, lan), c.accepted) << c.what;

  struct Header {
    const char* what;
    std::uint16_t id;
    std::uint16_t flags;
    bool accepted;
  };
  // The flag values vary 0x8400: 0x8600 adds the truncation bit, 0x8C00 sets opcode 1, 0x8403
  // carries error code 3, and 0x0000 lacks the response bit.
  const Header headers[] = {
      {"our reply", 7, 0x8400, true},
      {"truncated is still an answer", 7, 0x8600, true},
      {"another id", 8, 0x8400, false},
      {"a query", 7, 0x0000, false},
      {"another opcode", 7, 0x8C00, false},
      {"an error", 7, 0x8403, false},
  };
  for (const Header& h : headers) {
    dns::DnsHeader header;
    header.id = h.id;
    header.flags = h.flags;
    EXPECT_EQ(desktop::mdns_reply_accepted(header, 7), h.accepted) << h.what;
  }
}

TEST(MdnsDnsSd, ServiceTypesAreTwoLabelsInLocal) {
  struct Case {
    std::string type;
    std::string domain;
    bool valid;
  };
  // A trailing dot is optional on both parts, the domain is compared without regard to case, and
  // an empty domain stands for local. An underscore with nothing after it is no service name.
  const Case cases[] = {
      {"_ipp._tcp", "local.", true},   {"_ipp._tcp.", "local", true},   {"_creality-k1._udp", "LOCAL.", true},
      {"_ipp._tcp", "", true},         {"ipp._tcp", "local.", false},   {"_ipp._sctp", "local.", false},
      {"_ipp", "local.", false},       {"a._ipp._tcp", "local.", false}, {"_ipp._tcp", "example.com.", false},
      {"_._tcp", "local.", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desktop::dns_sd_service_name(c.type, c.domain).has_value(), c.valid) << c.type << " in " << c.domain;
  }
  EXPECT_EQ(desktop::dns_sd_service_name("_ipp._tcp", "local.").value_or(""), wire("_ipp._tcp.local"));
}

TEST(MdnsDnsSd, OperationsStartOnlyOnKnownInterfacesWithSoundNames) {
  // Knows no interfaces at all, so even a sound request cannot start.
  desktop::MdnsDnsSd layer({});
  desktop::DnsSdOperationPtr operation;
  EXPECT_EQ(layer.browse(operation, 0, 2, "_ipp._tcp", "local.", nullptr), desktop::DnsSdError::no_interface);
  EXPECT_FALSE(operation);
  // The interface is unknown here too, yet the answer is bad_param: names are checked before the
  // interface is looked up.
  EXPECT_EQ(layer.browse(operation, 0, 2, "ipp", "local.", nullptr), desktop::DnsSdError::bad_param);
  // A label may hold at most 63 bytes, so 64 is one too many.
  EXPECT_EQ(layer.resolve(operation, 0, 2, std::string(64, 'x'), "_ipp._tcp", "local.", nullptr),
            desktop::DnsSdError::bad_param);
  EXPECT_EQ(layer.resolve(operation, 0, 2, "", "_ipp._tcp", "local.", nullptr), desktop::DnsSdError::bad_param);
  EXPECT_EQ(layer.address_info(operation, 0, 2, 2, "lab.local.", nullptr), desktop::DnsSdError::bad_param);
  // Two dots in a row make an empty label, which no name may contain.
  EXPECT_EQ(layer.query_record(operation, 0, 2, "a..local", 12, 1, nullptr), desktop::DnsSdError::bad_param);
  // The name is sound this time, so the refusal comes from the numbers passed after it.
  EXPECT_EQ(layer.query_record(operation, 0, 2, "_services._dns-sd._udp.local.", 12, 3, nullptr),
            desktop::DnsSdError::bad_param);
  // After all these failures the handle is still empty, so a caller has nothing to stop or
  // release.
  EXPECT_FALSE(operation);
}

}  // namespace
