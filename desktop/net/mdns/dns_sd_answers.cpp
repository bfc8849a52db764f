/*
 * Turns the records of one parsed multicast DNS reply into the replies an operation's callback
 * gets. Each take walks the message once, drops the records that do not fit its question, and
 * reads record data out of the datagram, so both arguments have to come from the same packet. The
 * record, browse and address answers ask news whether a record changes their KnownRecords and
 * reply only if it does. The resolve answers instead hold one SRV and one TXT record and reply
 * when the pair is complete and has changed. All this state lasts from call to call, so one object
 * serves one operation.
 */
#include "desktop/net/mdns/dns_sd_answers.h"

#include <optional>
#include <utility>

#include "core/text/ascii_text.h"
#include "platform/dns_sd/dns_name.h"

namespace desktop {
namespace {

namespace dns = tessaline::platform;

// Answers may stand in the answer and the additional section; the
// authority section of a reply holds nothing a querier asked for.
bool answering(const dns::DnsRecord& record) { return record.section != dns::DnsSection::authority; }

// A record's news: added when new and alive, removed when known and gone;
// nothing otherwise.
std::optional<std::uint32_t> news(KnownRecords& known, const std::string& key, std::uint32_t ttl) {
  // A goodbye is reported as flags 0, that is, without the add flag, and only for a key that was
  // known. A goodbye for a record never reported gives nothing.
  if (ttl == 0) {
    if (known.remove(key)) return 0u;
    return std::nullopt;
  }
  // add also fails when the set is full. Such a record goes unreported, and so does its goodbye,
  // because remove will not find the key; each reported removal thus has a reported addition
  // before it.
  if (known.add(key)) return dns_sd_flag_add;
  return std::nullopt;
}

}  // namespace

bool KnownRecords::add(const std::string& key) {
  // Once 256 keys are held this answers false for known and new keys alike, which news treats the
  // same way. A goodbye that removes one key makes room for one more.
  if (keys_.size() >= dns_sd_known_records_max) return false;
  return keys_.insert(key).second;
}

bool KnownRecords::remove(const std::string& key) { return keys_.erase(key) != 0; }

RecordAnswers::RecordAnswers(std::string name, std::uint16_t type, std::uint16_t klass, std::uint32_t interface)
    : name_(std::move(name)), type_(type), klass_(klass), interface_(interface) {}

std::vector<DnsSdRecordReply> RecordAnswers::take(std::string_view datagram, const dns::DnsMessage& message) {
  std::vector<DnsSdRecordReply> replies;
  for (const dns::DnsRecord& record : message.records) {
    if (!answering(record) || record.type != type_ || record.klass != klass_) continue;
    if (!dns::dns_names_equal(record.name, name_)) continue;
    std::string data;
    if (record.type == dns::dns_type_ptr) {
      // A responder may compress the name inside the data (RFC 6762
      // section 18.14); the caller gets it whole.
      std::optional<std::string> target = dns::dns_record_name(datagram, record);
      // A target that cannot be read leaves nothing to compare or report; the other records of the
      // message still count.
      if (!target) continue;
      data = std::move(*target);
    } else {
      data = std::string(dns::dns_record_data(datagram, record));
    }
    // Names in the data compare without case; other data byte for byte.
    const std::string key = record.type == dns::dns_type_ptr ? tessaline::core::ascii_lowered(data) : data;
    // The data alone is enough as key, since name, type and class were fixed by the checks above.
    // A goodbye therefore has to carry the same data as the record it ends.
    const std::optional<std::uint32_t> flags = news(known_, key, record.ttl);
    if (!flags) continue;
    DnsSdRecordReply reply;
    reply.flags = *flags;
    reply.interface = interface_;
    reply.name = dns::dns_name_text(record.name);
    reply.type = record.type;
    reply.klass = record.klass;
    reply.data = std::move(data);
    reply.ttl = record.ttl;
    replies.push_back(std::move(reply));
  }
  return replies;
}

BrowseAnswers::BrowseAnswers(std::string service, std::string type_text, std::string domain_text,
                             std::uint32_t interface)
    : service_(std::move(service)),
      type_text_(std::move(type_text)),
      domain_text_(std::move(domain_text)),
      interface_(interface) {}

std::vector<DnsSdBrowseReply> BrowseAnswers::take(std::string_view datagram, const dns::DnsMessage& message) {
  std::vector<DnsSdBrowseReply> replies;
  for (const dns::DnsRecord& record : message.records) {
    if (!answering(record) || record.type != dns::dns_type_ptr || record.klass != dns::dns_class_in) continue;
    if (!dns::dns_names_equal(record.name, service_)) continue;
    const std::optional<std::string> instance = dns::dns_record_name(datagram, record);
    // An instance is one label in front of the type it was browsed for.
    if (!instance || !dns::dns_names_equal(dns::dns_parent_name(*instance), service_)) continue;
    // For "Office._ipp._tcp.local." the parent equals the service and the label is "Office". The
    // label is only a view, hence the copy into reply.name below.
    const std::string_view label = dns::dns_first_label(*instance);
    if (label.empty()) continue;
    // Every instance that gets here has the same parent, so the lowered label is enough to tell
    // them apart.
    const std::optional<std::uint32_t> flags = news(known_, tessaline::core::ascii_lowered(label), record.ttl);
    if (!flags) continue;
    DnsSdBrowseReply reply;
    reply.flags = *flags;
    reply.interface = interface_;
    reply.name = std::string(label);
    // The type and domain as browsed: a responder's spelling of the type
    // cannot make one type look like several.
    reply.type = type_text_;
    reply.domain = domain_text_;
    replies.push_back(std::move(reply));
  }
  return replies;
}

ResolveAnswers::ResolveAnswers(std::string instance, std::uint32_t interface)
    : instance_(std::move(instance)), interface_(interface) {}

// Merges the whole message into the held SRV and TXT before deciding, so a message that changes
// both gives one reply. If the SRV comes first and the TXT in a later message, the first call
// returns nothing and the second returns the pair.
std::vector<DnsSdResolveReply> ResolveAnswers::take(std::string_view datagram, const dns::DnsMessage& message) {
  bool changed = false;
  for (const dns::DnsRecord& record : message.records) {
    if (!answering(record) || record.klass != dns::dns_class_in) continue;
    if (!dns::dns_names_equal(record.name, instance_)) continue;
    if (record.type == dns::dns_type_srv) {
      std::optional<dns::DnsService> service = dns::dns_record_service(datagram, record);
      if (!service) continue;
      // A goodbye for other data is ignored. When one message replaces port 631 by 8631, the
      // goodbye for 631 may stand on either side of the new record: before it, it clears the old
      // one; after it, it no longer matches.
      if (record.ttl == 0) {
        // The goodbye of the record held: the host is unknown again.
        if (have_service_ && service->port == port_ && dns::dns_names_equal(service->target, target_)) {
          // Only the flag is cleared; port_ and target_ keep stale values and mean something only
          // while have_service_ is set. The same record coming back then counts as a change.
          have_service_ = false;
        }
        continue;
      }
      // The target compares byte for byte here, unlike in the goodbye above, so a new spelling of
      // the host gives a new reply.
      if (have_service_ && service->port == port_ && service->target == target_) continue;
      have_service_ = true;
      port_ = service->port;
      target_ = std::move(service->target);
      changed = true;
    } else if (record.type == dns::dns_type_txt) {
      const std::string_view txt = dns::dns_record_data(datagram, record);
      if (record.ttl == 0) {
        if (have_txt_ && txt == txt_) have_txt_ = false;
        continue;
      }
      if (have_txt_ && txt == txt_) continue;
      have_txt_ = true;
      txt_ = std::string(txt);
      changed = true;
    }
  }
  // A change alone is not enough: the other half may still be unknown, or a goodbye later in the
  // same message may have cleared the half that changed. A goodbye by itself does not set changed,
  // so it is not reported.
  if (!changed || !have_service_ || !have_txt_) return {};
  DnsSdResolveReply reply;
  reply.flags = dns_sd_flag_add;
  reply.interface = interface_;
  reply.full_name = dns::dns_name_text(instance_);
  reply.host_target = dns::dns_name_text(target_);
  reply.port = port_;
  reply.txt = txt_;
  return {std::move(reply)};
}

AddressAnswers::AddressAnswers(std::string host, std::uint32_t interface)
    : host_(std::move(host)), interface_(interface) {}

std::vector<DnsSdAddressReply> AddressAnswers::take(std::string_view datagram, const dns::DnsMessage& message) {
  std::vector<DnsSdAddressReply> replies;
  for (const dns::DnsRecord& record : message.records) {
    if (!answering(record) || record.type != dns::dns_type_a || record.klass != dns::dns_class_in) continue;
    if (!dns::dns_names_equal(record.name, host_)) continue;
    const std::optional<std::uint32_t> address = dns::dns_record_ipv4(datagram, record);
    if (!address) continue;
    // The address bytes as they lie in memory serve as the key. It is compared only with keys made
    // the same way, so byte order does not matter.
    const std::string key(reinterpret_cast<const char*>(&*address), sizeof *address);
    const std::optional<std::uint32_t> flags = news(known_, key, record.ttl);
    if (!flags) continue;
    DnsSdAddressReply reply;
    reply.flags = *flags;
    reply.interface = interface_;
    reply.host = dns::dns_name_text(host_);
    reply.address = *address;
    reply.ttl = record.ttl;
    replies.push_back(std::move(reply));
  }
  return replies;
}

}  // namespace desktop
