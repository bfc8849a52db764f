#include "platform/discovery/discovery_recognisers.h"

#include <cstddef>

#include "core/text/ascii_text.h"
#include "core/text/utf8_text.h"

namespace tessaline::platform {
namespace {

constexpr std::string_view crlf = "\r\n";

// Header names compare without regard to ASCII case and without trimming,
// so " usn" is an unknown header rather than the serial.
bool name_is(std::string_view name, std::string_view lower) { return core::ascii_equal_ignoring_case(name, lower); }

// One header slot; a second header for the same slot refuses the datagram,
// so a crafted reply cannot hide a value behind a repeated header.
struct Slot {
  std::string_view value;
  bool present = false;

  bool fill(std::string_view v) {
    if (present) return false;
    value = v;
    present = true;
    return true;
  }
};

}  // namespace

std::optional<BambuAdvertisement> discovery_bambu_advertisement(std::string_view datagram) {
  if (datagram.size() < 2 || datagram.size() > 1536) return std::nullopt;

  std::size_t end = datagram.find(crlf);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view first = datagram.substr(0, end);
  if (first != "HTTP/1.1 200 OK" && first != "NOTIFY * HTTP/1.1") return std::nullopt;
  std::size_t pos = end + crlf.size();
  if (datagram.size() - pos < 2) return std::nullopt;

  Slot target, usn, model, name;
  for (;;) {
    end = datagram.find(crlf, pos);
    if (end == std::string_view::npos) return std::nullopt;  // no empty line closes the block
    const std::string_view line = datagram.substr(pos, end - pos);
    pos = end + crlf.size();
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view header = line.substr(0, colon);
    const std::string_view value = core::trim_ascii(line.substr(colon + 1));
    Slot* slot = nullptr;
    if (name_is(header, "st") || name_is(header, "nt")) {
      slot = &target;
    } else if (name_is(header, "usn")) {
      slot = &usn;
    } else if (name_is(header, "devmodel.bambu.com")) {
      slot = &model;
    } else if (name_is(header, "devname.bambu.com")) {
      slot = &name;
    }
    if (slot != nullptr && !slot->fill(value)) return std::nullopt;
  }

  if (!target.present || target.value != "urn:bambulab-com:device:3dprinter:1") return std::nullopt;
  if (!usn.present || usn.value.size() < 8 || usn.value.size() > 32 || !core::ascii_letters_and_digits(usn.value)) {
    return std::nullopt;
  }
  if (!name.value.empty() && !tessaline::core::valid_bambu_printer_name(name.value)) {
    return std::nullopt;
  }
  if (model.value.size() > 96 || !tessaline::core::printable_utf8(model.value)) return std::nullopt;

  BambuAdvertisement out;
  out.serial = std::string(usn.value);
  out.model = std::string(model.value);
  out.name = std::string(name.value);
  return out;
}

}  // namespace tessaline::platform
