// Multicast DNS replies as the DNS-SD layer reads them: the message parsed
// from an exact-size heap copy (ASan catches any read past it), every
// record's data decoded, every name turned into text and back, TXT values
// looked up, and the answers of each operation kind taken from it. Names
// come out well formed and within the limits, whatever the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/net/mdns/dns_sd_answers.h"
#include "fuzz/fuzz_check.h"
#include "platform/dns_sd/dns_message.h"
#include "platform/dns_sd/dns_name.h"
#include "platform/dns_sd/txt_record.h"

namespace {

namespace dns = tessaline::platform;

void check_name(const std::string& wire) {
  FUZZ_CHECK(!wire.empty() && wire.size() <= dns::dns_name_max_bytes && wire.back() == '\0');
  const std::string text = dns::dns_name_text(wire);
  FUZZ_CHECK(!text.empty());
  // Text and wire form carry the same name.
  const std::optional<std::string> back = dns::dns_name_wire(text);
  FUZZ_CHECK(back && *back == wire);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
  for (std::size_t index = 0; index < size; ++index) copy[index] = static_cast<char>(data[index]);
  const std::string_view datagram(copy.get(), size);

  dns::DnsMessage message;
  if (dns::parse_dns_message(datagram, message) != dns::DnsParseError::none) {
    FUZZ_CHECK(message.records.empty() && message.questions.empty());
    return 0;
  }
  for (const dns::DnsQuestion& question : message.questions) check_name(question.name);
  for (const dns::DnsRecord& record : message.records) {
    check_name(record.name);
    FUZZ_CHECK(record.data_offset <= size && size - record.data_offset >= record.data_length);
    FUZZ_CHECK((record.klass & dns::mdns_class_top_bit) == 0);
    if (const std::optional<std::string> name = dns::dns_record_name(datagram, record)) check_name(*name);
    if (const std::optional<dns::DnsService> service = dns::dns_record_service(datagram, record)) {
      check_name(service->target);
    }
    if (dns::dns_record_ipv4(datagram, record)) FUZZ_CHECK(record.data_length == 4);
    const std::string_view txt = dns::dns_record_data(datagram, record);
    for (const char* key : {"pdl", "rp", "machine_type", "version"}) {
      if (const std::optional<std::string_view> value = dns::txt_value(txt, key)) {
        FUZZ_CHECK(value->data() >= txt.data() && value->data() + value->size() <= txt.data() + txt.size());
      }
    }
  }

  // Every kind of operation, asking for the names the reply itself uses.
  const std::string asked = message.questions.empty() ? std::string(1, '\0') : message.questions.front().name;
  desktop::RecordAnswers records(asked, dns::dns_type_ptr, dns::dns_class_in, 1);
  for (const desktop::DnsSdRecordReply& reply : records.take(datagram, message)) FUZZ_CHECK(!reply.name.empty());
  desktop::BrowseAnswers browse(asked, "_x._tcp.", "local.", 1);
  for (const desktop::DnsSdBrowseReply& reply : browse.take(datagram, message)) {
    FUZZ_CHECK(!reply.name.empty() && reply.name.size() <= dns::dns_label_max_bytes);
  }
  desktop::ResolveAnswers resolve(asked, 1);
  for (const desktop::DnsSdResolveReply& reply : resolve.take(datagram, message)) {
    FUZZ_CHECK(!reply.host_target.empty() && !reply.full_name.empty());
  }
  desktop::AddressAnswers address(asked, 1);
  (void)address.take(datagram, message);
  return 0;
}
