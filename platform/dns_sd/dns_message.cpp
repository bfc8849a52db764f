/*
 * Turns DNS wire bytes into a header, questions and records, and builds plain queries in the other
 * direction. Parsing walks the message once with a running offset, checking the remaining length
 * before each fixed part or data block is read. Records keep offsets rather than copies of their
 * data, so the decoding functions must be given the same message that was parsed. Those functions
 * check the bounds again and return an empty result when the data does not have the expected
 * shape.
 */
#include "platform/dns_sd/dns_message.h"

#include "platform/dns_sd/dns_name.h"

namespace tessaline::platform {
namespace {

// Six 16-bit fields: id, flags and four counts.
constexpr std::size_t header_bytes = 12;
constexpr std::size_t question_tail_bytes = 4;  // type, class
constexpr std::size_t record_fixed_bytes = 10;  // type, class, TTL, data length

std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
  // Big-endian: bytes 1 and 2 give 258. The casts to unsigned come first because a plain char of
  // 0x80 or more may be negative and would spoil the result. The caller must ensure that two bytes
  // are there.
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[at]) << 8) | static_cast<std::uint8_t>(bytes[at + 1]));
}

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  // Widened before the shift, since a 16-bit value would be promoted to int and could overflow it.
  return (static_cast<std::uint32_t>(u16_at(bytes, at)) << 16) | u16_at(bytes, at + 2);
}

void put_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xFF));
}

// Records follow each other without separators, so the position alone tells the section. With 2
// answers, 1 authority and 3 additionals, index 1 is an answer, 2 an authority and 3 to 5 are
// additionals.
DnsSection section_of(std::size_t index, const DnsHeader& header) {
  if (index < header.answers) return DnsSection::answer;
  if (index < static_cast<std::size_t>(header.answers) + header.authorities) return DnsSection::authority;
  return DnsSection::additional;
}

// The record's data lies inside the message: parse_dns_message saw to it,
// but a record handed in from elsewhere is checked again.
bool data_inside(std::string_view message, const DnsRecord& record) {
  // The offset is tested first so that the subtraction cannot wrap below zero.
  return record.data_offset <= message.size() && message.size() - record.data_offset >= record.data_length;
}

}  // namespace

// Empties out at once and fills it only after everything has been read, so an error never leaves a
// partial message. Bytes after the last counted record are not examined.
DnsParseError parse_dns_message(std::string_view message, DnsMessage& out) {
  out = DnsMessage{};
  if (message.size() < header_bytes) return DnsParseError::short_header;
  DnsHeader header;
  header.id = u16_at(message, 0);
  header.flags = u16_at(message, 2);
  header.questions = u16_at(message, 4);
  header.answers = u16_at(message, 6);
  header.authorities = u16_at(message, 8);
  header.additionals = u16_at(message, 10);

  DnsMessage parsed;
  parsed.header = header;
  std::size_t at = header_bytes;
  // The counts are only the sender's claim, so no space is reserved from them; a count that is too
  // high fails when the bytes run out.
  for (std::size_t index = 0; index < header.questions; ++index) {
    DnsNameRead name = read_dns_name(message, at);
    if (name.error != DnsNameError::none) return DnsParseError::bad_name;
    at = name.next;
    // Relies on a successful name read leaving its next offset at or before the message's end;
    // otherwise the subtraction would wrap.
    if (message.size() - at < question_tail_bytes) return DnsParseError::short_question;
    DnsQuestion question;
    question.name = std::move(name.wire);
    question.type = u16_at(message, at);
    // Clears the multicast flag so that classes compare directly: 0x8001 becomes 1, the value of
    // dns_class_in.
    question.klass = static_cast<std::uint16_t>(u16_at(message, at + 2) & ~mdns_class_top_bit);
    at += question_tail_bytes;
    parsed.questions.push_back(std::move(question));
  }
  // Up to three times 65535, which no longer fits 16 bits.
  const std::size_t records =
      static_cast<std::size_t>(header.answers) + header.authorities + header.additionals;
  for (std::size_t index = 0; index < records; ++index) {
    DnsNameRead name = read_dns_name(message, at);
    if (name.error != DnsNameError::none) return DnsParseError::bad_name;
    at = name.next;
    if (message.size() - at < record_fixed_bytes) return DnsParseError::short_record;
    DnsRecord record;
    record.section = section_of(index, header);
    record.name = std::move(name.wire);
    // Offsets within the fixed part: type 0, class 2, TTL 4 and data length 8.
    record.type = u16_at(message, at);
    record.klass = static_cast<std::uint16_t>(u16_at(message, at + 2) & ~mdns_class_top_bit);
    record.ttl = u32_at(message, at + 4);
    record.data_length = u16_at(message, at + 8);
    at += record_fixed_bytes;
    // The offset already stands behind the fixed part, so this compares the data length with what
    // is really left. Zero-length data at the very end passes.
    if (message.size() - at < record.data_length) return DnsParseError::data_past_end;
    record.data_offset = at;
    at += record.data_length;
    parsed.records.push_back(std::move(record));
  }
  out = std::move(parsed);
  return DnsParseError::none;
}

// Four bits starting at bit 11: flags of 0x2800 give opcode 5.
std::uint8_t dns_opcode(const DnsHeader& header) { return static_cast<std::uint8_t>((header.flags >> 11) & 0x0F); }

std::uint8_t dns_rcode(const DnsHeader& header) { return static_cast<std::uint8_t>(header.flags & 0x0F); }

// The result is a view into the message and is valid only as long as those bytes are. Empty data
// and data out of bounds look the same to the caller.
std::string_view dns_record_data(std::string_view message, const DnsRecord& record) {
  if (!data_inside(message, record)) return {};
  return message.substr(record.data_offset, record.data_length);
}

std::optional<std::string> dns_record_name(std::string_view message, const DnsRecord& record) {
  if (!data_inside(message, record) || record.data_length == 0) return std::nullopt;
  // The name may point back into the message, but must end with the data.
  const std::string_view upto = message.substr(0, record.data_offset + record.data_length);
  // Only the end is cut off, never the start, because compression pointers count from the first
  // byte of the message.
  DnsNameRead name = read_dns_name(upto, record.data_offset);
  if (name.error != DnsNameError::none || name.next != upto.size()) return std::nullopt;
  return std::move(name.wire);
}

std::optional<DnsService> dns_record_service(std::string_view message, const DnsRecord& record) {
  constexpr std::size_t numbers = 6;
  // The six bytes of numbers must be followed by at least one byte of name. This check also covers
  // the three fixed reads below.
  if (!data_inside(message, record) || record.data_length <= numbers) return std::nullopt;
  const std::string_view upto = message.substr(0, record.data_offset + record.data_length);
  DnsNameRead name = read_dns_name(upto, record.data_offset + numbers);
  if (name.error != DnsNameError::none || name.next != upto.size()) return std::nullopt;
  DnsService service;
  service.priority = u16_at(message, record.data_offset);
  service.weight = u16_at(message, record.data_offset + 2);
  service.port = u16_at(message, record.data_offset + 4);
  service.target = std::move(name.wire);
  return service;
}

std::optional<std::uint32_t> dns_record_ipv4(std::string_view message, const DnsRecord& record) {
  if (!data_inside(message, record) || record.data_length != 4) return std::nullopt;
  // The first byte on the wire becomes the highest: 1, 2, 3, 4 give 0x01020304.
  return u32_at(message, record.data_offset);
}

// The count field has 16 bits, so the caller must pass at most 65535 questions.
std::string dns_query(std::uint16_t id, const std::vector<DnsQuestion>& questions) {
  std::string out;
  put_u16(out, id);
  put_u16(out, 0);
  put_u16(out, static_cast<std::uint16_t>(questions.size()));
  put_u16(out, 0);
  put_u16(out, 0);
  put_u16(out, 0);
  for (const DnsQuestion& question : questions) {
    // Copied as it stands, so each name must already be in complete wire form, including its
    // closing zero byte. The question's own klass is not used.
    out.append(question.name);
    put_u16(out, question.type);
    put_u16(out, dns_class_in);
  }
  return out;
}

}  // namespace tessaline::platform
