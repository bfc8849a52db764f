// The two gates of a PrusaLink job thumbnail: the printer's reference (first
// part of the input) turned into a request path on the printer's own
// origin, and the bytes (second part) checked as a small PNG.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/percent_decoding.h"
#include "platform/printers/prusalink/prusalink_preview.h"

namespace {

constexpr std::string_view origin = "http://192.168.1.20";
constexpr std::array<std::string_view, 3> folders{"/thumb/l/usb/", "/thumb/s/usb/", "/api/thumbnails/"};

// RFC 3986's remove_dot_segments: the path a server resolves the request to.
std::string resolved(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t at = 1;  // the path starts with "/"
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(at, end - at);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      if (end == path.size()) segments.emplace_back();
    } else if (segment == ".") {
      if (end == path.size()) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string_view segment : segments) out.append("/").append(segment);
  return out;
}

// The path stays in the folder it names, read raw or decoded.
void check_confined(std::string_view path) {
  const std::string where = resolved(path);
  bool inside = false;
  for (const std::string_view folder : folders) {
    if (path.starts_with(folder) && where.starts_with(folder)) inside = true;
  }
  FUZZ_CHECK(inside);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> parts = fuzz::input_parts(fuzz::input_text(data, size), 2);

  if (const auto target = tessaline::platform::prusalink_preview_target(parts[0], origin)) {
    FUZZ_CHECK(!target->empty() && target->size() <= 512);
    FUZZ_CHECK(target->find_first_of(" #?\\\r\n") == std::string::npos);
    for (const char c : *target) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    check_confined(*target);
    check_confined(fuzz::percent_decoded(*target));
  }

  if (tessaline::platform::prusalink_preview_png(parts[1])) {
    FUZZ_CHECK(parts[1].size() > 32 && parts[1].size() <= 524288);
    FUZZ_CHECK(parts[1].starts_with("\x89PNG\r\n\x1a\n"));
  }
  return 0;
}
