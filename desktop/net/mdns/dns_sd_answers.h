#pragma once
// What each kind of DNS-SD operation takes from an accepted multicast DNS
// reply, apart from any socket: the records that answer its question, each
// reported once while it lives (a record seen again is no news; its goodbye,
// TTL 0, is reported as a removal), a bounded number per operation.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/net/mdns/dns_sd.h"
#include "platform/dns_sd/dns_message.h"

namespace desktop {

// Records an operation remembers; a flood beyond them adds nothing.
inline constexpr std::size_t dns_sd_known_records_max = 256;

// The records an operation has reported and not seen go away since.
class KnownRecords {
 public:
  // True when `key` is new and was remembered.
  bool add(const std::string& key);
  // True when `key` was known and is forgotten now.
  bool remove(const std::string& key);

 private:
  std::set<std::string> keys_;
};

// Record query: records of the question's name, type and class.
class RecordAnswers {
 public:
  RecordAnswers(std::string name, std::uint16_t type, std::uint16_t klass, std::uint32_t interface);
  std::vector<DnsSdRecordReply> take(std::string_view datagram, const tessaline::platform::DnsMessage& message);

 private:
  std::string name_;  // wire form
  std::uint16_t type_;
  std::uint16_t klass_;
  std::uint32_t interface_;
  KnownRecords known_;
};

// Browse: PTR records of the service type naming an instance of that type.
class BrowseAnswers {
 public:
  // `service` is the type's wire name in its domain ("_ipp._tcp.local.").
  BrowseAnswers(std::string service, std::string type_text, std::string domain_text, std::uint32_t interface);
  std::vector<DnsSdBrowseReply> take(std::string_view datagram, const tessaline::platform::DnsMessage& message);

 private:
  std::string service_;
  std::string type_text_;
  std::string domain_text_;
  std::uint32_t interface_;
  KnownRecords known_;
};

// Resolve: the instance's SRV and TXT records; one reply once both are
// known, and again whenever a later reply changes either.
class ResolveAnswers {
 public:
  ResolveAnswers(std::string instance, std::uint32_t interface);
  std::vector<DnsSdResolveReply> take(std::string_view datagram, const tessaline::platform::DnsMessage& message);

 private:
  std::string instance_;  // wire form
  std::uint32_t interface_;
  bool have_service_ = false;
  bool have_txt_ = false;
  std::string target_;  // wire form
  std::uint16_t port_ = 0;
  std::string txt_;
};

// Address lookup: A records of the host.
class AddressAnswers {
 public:
  AddressAnswers(std::string host, std::uint32_t interface);
  std::vector<DnsSdAddressReply> take(std::string_view datagram, const tessaline::platform::DnsMessage& message);

 private:
  std::string host_;  // wire form
  std::uint32_t interface_;
  KnownRecords known_;
};

}  // namespace desktop
