// The report export run as the page drives it. The input is a settings byte,
// then parts cut by "--8<--" lines: the "save" or "upload" message, the
// pattern the page's archive is made of, what the page does at each read,
// and any number of literal answers.
//
// Settings: bit 0 dismisses the save sheet, bit 1 fails the file write,
// bit 2 spoils the upload's receipt, bit 3 has the page answer each read
// later through the main queue, bit 4 has the page away from home before
// the first read.
//
// The page's archive is the pattern, then the pattern again round after
// round with each round's bytes flipped by a value of its own, so that a few
// input bytes make an archive of several chunks in which no two stretches
// are alike. The page holds its first 120,000 bytes (three reads) and gives
// no answer to a read beyond them. By default it answers each read with the
// Base64 of the bytes asked for; four bytes per read change that, in read
// order (reads beyond the list are answered plainly):
//   byte 0 % 8: 0 plain, 1 no answer, 2 a count off by (byte 1 % 7) - 3,
//     3 the bytes from (int8 byte 1) * 1024 + byte 2 further on,
//     4 one character replaced by byte 2, 5 byte 2 inserted, 6 one character
//     left out (at byte 1, counted from the end when byte 0 has bit 3 set),
//     7 the next literal answer;
//   byte 3 % 4: while answering, 1 the page leaves home, 2 the app shuts
//     down, 3 the operation is cancelled.
//
// Properties: the export refuses exactly the messages whose fields break
// their rules (read here from the numbers' own text) and offers the file
// name made of them; the reads follow on from offset 0 with no gap, none
// empty or over a chunk or past the length, only the last one short; one
// read at a time and none once the page left home, the app shut down or the
// operation was cancelled; nothing is read after an answer that is not
// Base64 of exactly the count asked for; short of a bad answer or an
// interruption the whole length is read; the export succeeds exactly when
// every answer was good and the length was read (and the write or upload
// went through), and then the file or the upload holds the answers' bytes in
// read order; it says so once. Every answer also holds the app's Base64
// codec to an independent one.
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/cloud/cloud_account.h"
#include "app/cloud/cloud_origin.h"
#include "app/controller/scanner_controller.h"
#include "app/message/message.h"
#include "app/window/base64_text.h"
#include "app/window/report_export.h"
#include "app/window/window_side.h"
#include "fuzz/base64_reference.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "tests/app/support/app_fakes.h"
#include "tests/app/support/manual_queue.h"

namespace {

constexpr std::string_view home = "file:///opt/tessaline/Resources/ui/index.html";
constexpr std::string_view elsewhere = "https://elsewhere.example.test/";
constexpr std::string_view origin_url = "https://cloud.example.test/";
constexpr std::string_view email = "maker@example.test";
constexpr std::string_view token = "csrf-token-1";
constexpr std::string_view receipt_id = "0123456789abcdefABCDEF0123456789";

// What one read may ask for: 65,536 Base64 characters.
constexpr std::uint64_t chunk_bytes = 49152;
constexpr std::uint64_t page_holds = 120000;

// The page's archive byte at an offset; defined past the archive's end too.
char archive_byte(std::string_view pattern, std::uint64_t at) {
  if (pattern.empty()) pattern = "PK";
  const std::uint64_t round = at / pattern.size();
  const auto flip = static_cast<unsigned>((round * 0x9E3779B97F4A7C15u) >> 56);
  return static_cast<char>(static_cast<unsigned char>(pattern[at % pattern.size()]) ^ flip);
}

std::string archive_bytes(std::string_view pattern, std::uint64_t offset, std::uint64_t count) {
  std::string bytes;
  for (std::uint64_t at = offset; at < offset + count; ++at) bytes.push_back(archive_byte(pattern, at));
  return bytes;
}

// A count or an offset moved by a signed amount, not below zero.
std::uint64_t moved(std::uint64_t value, int by) {
  const auto step = static_cast<std::uint64_t>(by < 0 ? -static_cast<std::int64_t>(by) : by);
  if (by >= 0) return value + step;
  return value < step ? 0 : value - step;
}

enum class Interruption { none, page_leaves, app_shuts_down, cancelled };

// What the page does at one read, from four input bytes.
struct Act {
  unsigned kind = 0;
  bool from_end = false;
  std::uint8_t a = 0;
  std::uint8_t b = 0;
  Interruption interruption = Interruption::none;
};

Act act_at(std::string_view acts, std::size_t index) {
  if (acts.size() / 4 <= index) return {};
  const std::string_view r = acts.substr(index * 4, 4);
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(r[i]); };
  return {byte(0) % 8u, (byte(0) & 8) != 0, byte(1), byte(2), static_cast<Interruption>(byte(3) % 4)};
}

// A text changed at one place: replaced, inserted or left out.
std::string edited(std::string text, const Act& act) {
  const std::size_t from_start = std::min<std::size_t>(act.a, text.size());
  const std::size_t at = act.from_end ? text.size() - from_start : from_start;
  const char c = static_cast<char>(act.b);
  if (act.kind == 5) return text.insert(at, 1, c);
  if (text.empty()) return text;
  const std::size_t inside = std::min(at, text.size() - 1);
  if (act.kind == 4) {
    text[inside] = c;
  } else {
    text.erase(inside, 1);
  }
  return text;
}

// One read as the page saw it, with what it answered.
struct Read {
  std::uint64_t offset;
  std::uint64_t count;
  std::optional<std::string> answer;
};

struct InputWindow : app::WindowSide {
  std::shared_ptr<app_test::ManualQueue> queue;
  std::weak_ptr<app::ScannerController> controller;
  std::shared_ptr<app::PageOperation> operation = std::make_shared<app::PageOperation>();
  std::string_view pattern;
  std::string_view acts;
  std::vector<std::string_view> literals;
  bool dismiss = false;
  bool write_fails = false;
  bool later = false;
  bool away = false;

  bool interrupted = false;
  bool waiting = false;
  std::size_t literals_used = 0;
  std::vector<std::string> asked;
  std::vector<Read> reads;
  std::vector<std::string> written;

  void deliver(const std::vector<std::string>&, std::function<void()> done) override { done(); }
  std::optional<std::string> page_url() const override { return std::string(away ? elsewhere : home); }
  bool panel_shown() const override { return false; }
  void show_sign_in(const std::string&) override {}
  bool open_browser(const std::string&) override { return false; }
  void export_report(std::string_view, app::Message, std::shared_ptr<const app::PageOperation>,
                     std::function<void(bool)> done) override {
    done(false);
  }
  void close_account_panel() override {}

  void ask_save_path(const std::string& file_name, std::function<void(std::optional<std::string>)> done) override {
    asked.push_back(file_name);
    done(dismiss ? std::nullopt : std::optional<std::string>("/tmp/chosen.zip"));
  }

  void read_archive_chunk(std::uint64_t offset, std::uint64_t count,
                          std::function<void(std::optional<std::string>)> done) override {
    // One read at a time, and none once the export should have stopped.
    FUZZ_CHECK(!waiting && !away && !operation->cancelled());
    FUZZ_CHECK(!controller.lock()->closing());
    const Act act = act_at(acts, reads.size());
    std::optional<std::string> answer = answer_for(act, offset, count);
    reads.push_back({offset, count, answer});
    interrupt(act.interruption);
    if (!later) return done(std::move(answer));
    waiting = true;
    queue->now([this, done = std::move(done), answer = std::move(answer)] {
      waiting = false;
      done(answer);
    });
  }

  bool write_file_atomically(const std::string& path, const std::string& bytes) override {
    FUZZ_CHECK(path == "/tmp/chosen.zip");
    written.push_back(bytes);
    return !write_fails;
  }

  std::optional<std::string> answer_for(const Act& act, std::uint64_t offset, std::uint64_t count) {
    if (offset + count > page_holds) return std::nullopt;
    const auto base64 = [&](std::uint64_t from, std::uint64_t bytes) {
      return fuzz::base64_reference_encode(archive_bytes(pattern, from, bytes));
    };
    switch (act.kind) {
      case 1:
        return std::nullopt;
      case 2:
        return base64(offset, moved(count, act.a % 7 - 3));
      case 3:
        return base64(moved(offset, static_cast<std::int8_t>(act.a) * 1024 + act.b), count);
      case 4:
      case 5:
      case 6:
        return edited(base64(offset, count), act);
      case 7:
        return literals_used < literals.size() ? std::string(literals[literals_used++]) : std::string();
      default:
        return base64(offset, count);
    }
  }

  void interrupt(Interruption interruption) {
    if (interruption == Interruption::none) return;
    interrupted = true;
    if (interruption == Interruption::page_leaves) away = true;
    if (interruption == Interruption::app_shuts_down) controller.lock()->shutdown();
    if (interruption == Interruption::cancelled) operation->cancel();
  }
};

// The message's fields as their rules read, apart from the app's own
// reading: the numbers by their shortest exact decimal text, the scan id by
// reading it as a UUID and writing that out again.
struct WholeNumber {
  std::uint64_t value = 0;
  std::string digits;  // as the file name carries them
};

std::optional<WholeNumber> whole_number(const cJSON* node, std::uint64_t low, std::uint64_t high) {
  if (!cJSON_IsNumber(node)) return std::nullopt;
  char text[400];
  const auto printed = std::to_chars(text, text + sizeof text, node->valuedouble, std::chars_format::fixed);
  if (printed.ec != std::errc()) return std::nullopt;
  WholeNumber number{0, std::string(text, printed.ptr)};
  if (number.digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const auto read = std::from_chars(number.digits.data(), number.digits.data() + number.digits.size(), number.value);
  if (read.ec != std::errc() || number.value < low || number.value > high) return std::nullopt;
  return number;
}

bool desktop_scan_id(std::string_view id) {
  constexpr std::string_view prefix = "desktop-";
  if (!id.starts_with(prefix)) return false;
  const std::string_view uuid = id.substr(prefix.size());
  std::string canonical;
  std::size_t at = 0;
  for (const std::size_t group : {8, 4, 4, 4, 12}) {
    if (!canonical.empty()) {
      if (at >= uuid.size() || uuid[at++] != '-') return false;
      canonical.push_back('-');
    }
    for (std::size_t i = 0; i < group; ++i, ++at) {
      if (at >= uuid.size() || !std::isxdigit(static_cast<unsigned char>(uuid[at]))) return false;
      canonical.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(uuid[at]))));
    }
  }
  return at == uuid.size() && canonical == uuid;
}

struct Fields {
  WholeNumber length;
  WholeNumber part;
  std::string scan_id;
};

std::optional<Fields> fields_of(const app::Message& message) {
  std::optional<WholeNumber> length = whole_number(message.member("length"), 22, 134217728);
  std::optional<WholeNumber> part = whole_number(message.member("part"), 1, 64000);
  const char* scan_id = message.text("scanId");
  if (!length || !part || scan_id == nullptr || !desktop_scan_id(scan_id)) return std::nullopt;
  return Fields{std::move(*length), std::move(*part), scan_id};
}

std::string lower_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    text.push_back(digits[static_cast<unsigned char>(c) >> 4]);
    text.push_back(digits[static_cast<unsigned char>(c) & 15]);
  }
  return text;
}

// The multipart body of an upload, written out from its definition.
std::string expected_body(std::string_view boundary, std::string_view file_name, std::string_view zip) {
  const std::string b(boundary);
  return "--" + b + "\r\nContent-Disposition: form-data; name=\"consent\"\r\n\r\n1\r\n--" + b +
         "\r\nContent-Disposition: form-data; name=\"report\"; filename=\"" + std::string(file_name) +
         "\"\r\nContent-Type: application/zip\r\n\r\n" + std::string(zip) + "\r\n--" + b + "--\r\n";
}

// Each answer reads back from its own encoding; an answer in canonical form
// (fill bits zero) is exactly the encoding of its bytes. Gives the answer's
// bytes as the independent decoder reads them.
std::optional<std::string> check_chunk_codec(std::string_view chunk) {
  const std::optional<std::string> decoded = app::base64_decode_strict(chunk);
  const std::optional<std::string> reference = fuzz::base64_reference_decode(chunk);
  FUZZ_CHECK(decoded == reference);
  if (!decoded) return reference;
  const std::string encoded = app::base64_encode(*decoded);
  FUZZ_CHECK(encoded == fuzz::base64_reference_encode(*decoded));
  FUZZ_CHECK(app::base64_decode_strict(encoded) == decoded);
  if (encoded != chunk) {
    // Only the bits below the last character's byte boundary may differ.
    FUZZ_CHECK(encoded.size() == chunk.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < chunk.size(); ++i) differing += encoded[i] != chunk[i];
    FUZZ_CHECK(differing == 1 && chunk.back() == '=');
  }
  return reference;
}

app::CloudResponse cloud_answer(const app::CloudRequest& request, bool spoil_receipt) {
  if (!request.post) {
    return {app::CloudFetch::answered, 200,
            R"({"authenticated":true,"email":")" + std::string(email) + R"(","csrf_token":")" + std::string(token) +
                R"("})"};
  }
  // The receipt for the archive the body carries, found at its place.
  const std::string_view body = request.body;
  const std::string_view head = "\"\r\nContent-Type: application/zip\r\n\r\n";
  const std::size_t start = body.find(head);
  const std::size_t end = body.rfind("\r\n--");
  if (start == std::string_view::npos || end == std::string_view::npos || end < start + head.size()) return {};
  const std::string_view zip = body.substr(start + head.size(), end - start - head.size());
  unsigned char digest[32];
  unsigned int digest_size = 0;
  EVP_Digest(zip.data(), zip.size(), digest, &digest_size, EVP_sha256(), nullptr);
  const std::string sha = lower_hex(std::string_view(reinterpret_cast<const char*>(digest), digest_size));
  return {app::CloudFetch::answered, 201,
          R"({"receipt_id":")" + std::string(receipt_id) + R"(","state":"completed","kind":"scan","size":)" +
              std::to_string(zip.size() + (spoil_receipt ? 1 : 0)) + R"(,"sha256":")" + sha + R"("})"};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Selected input = fuzz::select_first(fuzz::input_text(data, size));
  const std::vector<std::string_view> parts = fuzz::input_parts(input.rest, 3);
  const app::Message message = app::parse_message(parts[0]);
  if (message.empty()) return 0;
  const bool spoil_receipt = (input.choice & 4) != 0;

  const auto queue = std::make_shared<app_test::ManualQueue>();
  const auto store = std::make_shared<app_test::FakeCookieStore>(queue);
  store->cookies.push_back({"session", "s1", "cloud.example.test", "/", std::nullopt});
  const auto transport = std::make_shared<app_test::ScriptedTransport>(queue);
  transport->answer = [spoil_receipt](const app::CloudRequest& request) {
    return cloud_answer(request, spoil_receipt);
  };
  const auto cloud = app::CloudAccount::create(*app::parse_cloud_origin(origin_url), store, transport);
  const auto window = std::make_shared<InputWindow>();
  window->queue = queue;
  window->pattern = parts[1];
  // The page's script: whole records of four bytes, then literal answers.
  const std::vector<std::string_view> script = fuzz::input_parts(parts[2], 2);
  window->acts = script[0];
  for (std::string_view rest = script[1]; !rest.empty();) {
    const std::vector<std::string_view> next = fuzz::input_parts(rest, 2);
    window->literals.push_back(next[0]);
    rest = next[1];
  }
  window->dismiss = (input.choice & 1) != 0;
  window->write_fails = (input.choice & 2) != 0;
  window->later = (input.choice & 8) != 0;
  window->away = window->interrupted = (input.choice & 16) != 0;
  const auto controller = app::ScannerController::create(queue, *window, cloud, std::string(home),
                                                          "/nonexistent/qv-scanner-host");
  window->controller = controller;

  for (const std::string_view literal : window->literals) check_chunk_codec(literal);

  const std::string_view type = message.type().value_or("save");
  const bool upload = type == "upload";
  int calls = 0;
  bool told = false;
  app::ReportExport::start(controller, window, type, message.copy(), window->operation, [&](bool result) {
    ++calls;
    told = result;
  });
  queue->run_due();
  FUZZ_CHECK(calls == 1);

  const std::optional<Fields> fields = fields_of(message);
  if (!fields) {
    FUZZ_CHECK(!told && window->asked.empty() && window->reads.empty() && window->written.empty());
    FUZZ_CHECK(transport->sent.empty());
    return 0;
  }
  const std::string file_name = "tessaline-" + fields->scan_id + "-part-" + fields->part.digits + ".zip";
  if (!upload) {
    FUZZ_CHECK(transport->sent.empty());
    FUZZ_CHECK(window->asked.size() == 1 && window->asked.front() == file_name);
    if (window->dismiss) {
      FUZZ_CHECK(told && window->reads.empty() && window->written.empty());
      return 0;
    }
  } else {
    FUZZ_CHECK(window->asked.empty() && !transport->sent.empty());
    const app::CloudRequest& check = transport->sent.front();
    FUZZ_CHECK(!check.post && check.url == std::string(origin_url) + "desktop-scanner/session");
    const char* account = message.text("account");
    if (account == nullptr || account != email) {
      FUZZ_CHECK(!told && window->reads.empty() && transport->sent.size() == 1);
      return 0;
    }
  }

  // The reads follow on from offset 0; only the last may be short of a
  // chunk, and it then ends the archive. Nothing is read after a bad answer.
  const std::uint64_t length = fields->length.value;
  std::uint64_t next = 0;
  bool all_good = true;
  std::string taken;
  for (const Read& read : window->reads) {
    FUZZ_CHECK(all_good);
    FUZZ_CHECK(read.offset == next);
    FUZZ_CHECK(read.count >= 1 && read.count <= chunk_bytes && read.offset + read.count <= length);
    FUZZ_CHECK(read.count == chunk_bytes || read.offset + read.count == length);
    next += read.count;
    const std::optional<std::string> bytes = read.answer ? check_chunk_codec(*read.answer) : std::nullopt;
    all_good = bytes && bytes->size() == read.count;
    if (all_good) taken += *bytes;
  }
  if (all_good && !window->interrupted) FUZZ_CHECK(next == length);
  if (!all_good || next != length) {
    FUZZ_CHECK(!told && window->written.empty());
    FUZZ_CHECK(transport->sent.size() == (upload ? 1u : 0u));
    return 0;
  }
  if (!upload) {
    FUZZ_CHECK(window->written.size() == 1 && window->written.front() == taken);
    FUZZ_CHECK(told == !window->write_fails);
    return 0;
  }
  FUZZ_CHECK(transport->sent.size() == 2);
  const app::CloudRequest& sent = transport->sent.back();
  FUZZ_CHECK(sent.post && sent.url == std::string(origin_url) + "desktop-scanner/reports");
  // Cookie, Accept, the token and the content type, each once.
  FUZZ_CHECK(sent.headers.size() == 4 && transport->header("Cookie") && transport->header("Accept"));
  FUZZ_CHECK(transport->header("X-CSRF-TOKEN") == std::string(token));
  const std::optional<std::string> content_type = transport->header("Content-Type");
  const std::string_view multipart = "multipart/form-data; boundary=";
  FUZZ_CHECK(content_type && content_type->starts_with(multipart));
  const std::string boundary = content_type->substr(multipart.size());
  FUZZ_CHECK(boundary.size() == 36);
  FUZZ_CHECK(sent.body == expected_body(boundary, file_name, taken));
  FUZZ_CHECK(told == !spoil_receipt);
  return 0;
}
