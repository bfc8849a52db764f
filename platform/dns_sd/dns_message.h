#pragma once
// One DNS message as it came off the wire: its header, questions and
// resource records, with every name read (compression followed) and every
// record's data located inside the message but left undecoded; the readers
// below decode the record data the DNS-SD layer uses. Nothing reads outside
// the message: a message whose structure runs past its end is refused whole.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::platform {

inline constexpr std::uint16_t dns_type_a = 1;
inline constexpr std::uint16_t dns_type_ptr = 12;
inline constexpr std::uint16_t dns_type_txt = 16;
inline constexpr std::uint16_t dns_type_srv = 33;
inline constexpr std::uint16_t dns_class_in = 1;
// Multicast DNS lends the class's top bit to the cache-flush flag of an
// answer (and to the unicast-response flag of a question).
inline constexpr std::uint16_t mdns_class_top_bit = 0x8000;

inline constexpr std::uint16_t dns_flag_response = 0x8000;
inline constexpr std::uint16_t dns_flag_truncated = 0x0200;

struct DnsHeader {
  std::uint16_t id = 0;
  std::uint16_t flags = 0;
  std::uint16_t questions = 0;
  std::uint16_t answers = 0;
  std::uint16_t authorities = 0;
  std::uint16_t additionals = 0;
};

enum class DnsSection : std::uint8_t { answer, authority, additional };

struct DnsQuestion {
  std::string name;  // wire form
  std::uint16_t type = 0;
  std::uint16_t klass = 0;  // top bit masked off
};

struct DnsRecord {
  DnsSection section = DnsSection::answer;
  std::string name;  // wire form
  std::uint16_t type = 0;
  std::uint16_t klass = 0;  // top bit (cache flush) masked off
  std::uint32_t ttl = 0;    // 0: the record is going away
  std::size_t data_offset = 0;  // where the record data begins in the message
  std::uint16_t data_length = 0;
};

struct DnsMessage {
  DnsHeader header;
  std::vector<DnsQuestion> questions;
  std::vector<DnsRecord> records;  // answers, then authorities, then additionals
};

enum class DnsParseError : std::uint8_t {
  none,
  short_header,     // fewer than 12 bytes
  bad_name,         // a question's or record's name could not be read
  short_question,   // a question's type or class runs past the end
  short_record,     // a record's fixed part runs past the end
  data_past_end,    // a record's data length reaches past the end
};

DnsParseError parse_dns_message(std::string_view message, DnsMessage& out);

// The opcode and response code of a header.
std::uint8_t dns_opcode(const DnsHeader& header);
std::uint8_t dns_rcode(const DnsHeader& header);

// The record's data bytes (they lie inside `message` once it parsed).
std::string_view dns_record_data(std::string_view message, const DnsRecord& record);

// A name that fills the record's data exactly (PTR data), in wire form,
// with any compression expanded. Nothing when it does not.
std::optional<std::string> dns_record_name(std::string_view message, const DnsRecord& record);

struct DnsService {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  std::string target;  // wire form, compression expanded
};

// SRV data: three numbers and a target name that ends exactly with the data.
std::optional<DnsService> dns_record_service(std::string_view message, const DnsRecord& record);

// A data: exactly 4 bytes; the address in host byte order.
std::optional<std::uint32_t> dns_record_ipv4(std::string_view message, const DnsRecord& record);

// A query with the given id (flags all clear) asking each question in class IN.
std::string dns_query(std::uint16_t id, const std::vector<DnsQuestion>& questions);

}  // namespace tessaline::platform
