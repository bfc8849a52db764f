// The report export run as the page drives it: a "save" or "upload" message,
// then the page's answers to readZipChunk, one per part of the input. The
// first byte sets what the rest of the window does: bit 0 dismisses the
// save sheet, bit 1 fails the file write, bit 2 spoils the upload's receipt.
//
// The archive that is written or uploaded must be exactly the chunks' bytes
// as standard Base64 reads them (written out in base64_reference.h), pulled
// in order with no gap and no call beyond the length; the export succeeds
// exactly when every chunk gives its count of bytes and the rest of the
// window plays along, and it says so once.
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
constexpr std::string_view origin_url = "https://cloud.example.test/";
constexpr std::string_view email = "maker@example.test";
constexpr std::string_view token = "csrf-token-1";
constexpr std::string_view receipt_id = "0123456789abcdefABCDEF0123456789";

struct Read {
  std::uint64_t offset;
  std::uint64_t count;
};

struct InputWindow : app::WindowSide {
  std::vector<std::string_view> chunks;
  bool dismiss = false;
  bool write_fails = false;

  std::vector<std::string> asked;
  std::vector<Read> reads;
  std::vector<std::string> written;

  void deliver(const std::vector<std::string>&, std::function<void()> done) override { done(); }
  std::optional<std::string> page_url() const override { return std::string(home); }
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
    std::optional<std::string> answer;
    if (reads.size() < chunks.size()) answer = std::string(chunks[reads.size()]);
    reads.push_back({offset, count});
    done(std::move(answer));
  }
  bool write_file_atomically(const std::string& path, const std::string& bytes) override {
    FUZZ_CHECK(path == "/tmp/chosen.zip");
    written.push_back(bytes);
    return !write_fails;
  }
};

// The input's parts: the message, then one chunk answer per part.
std::vector<std::string_view> split_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = text.find(fuzz::part_marker);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + fuzz::part_marker.size());
  }
  parts.push_back(text);
  return parts;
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

// How far the chunks carry the archive: its bytes when every needed chunk
// reads as exactly its count, and how many chunks were asked for.
struct Expected {
  bool complete = true;
  std::size_t calls = 0;
  std::string archive;
};

Expected expected_reads(std::uint64_t length, const std::vector<std::string_view>& chunks) {
  Expected expected;
  while (expected.archive.size() < length) {
    const std::uint64_t count = std::min<std::uint64_t>(length - expected.archive.size(), 49152);
    ++expected.calls;
    const std::size_t index = expected.calls - 1;
    const std::optional<std::string> bytes =
        index < chunks.size() ? fuzz::base64_reference_decode(chunks[index]) : std::nullopt;
    if (!bytes || bytes->size() != count) {
      expected.complete = false;
      return expected;
    }
    expected.archive += *bytes;
  }
  return expected;
}

// Each chunk the app accepted reads back from its own encoding; a chunk in
// canonical form (fill bits zero) is exactly the encoding of its bytes.
void check_chunk_codec(std::string_view chunk) {
  const std::optional<std::string> decoded = app::base64_decode_strict(chunk);
  const std::optional<std::string> reference = fuzz::base64_reference_decode(chunk);
  FUZZ_CHECK(decoded == reference);
  if (!decoded) return;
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Selected input = fuzz::select_first(fuzz::input_text(data, size));
  std::vector<std::string_view> parts = split_parts(input.rest);
  const app::Message message = app::parse_message(parts.front());
  if (message.empty()) return 0;
  parts.erase(parts.begin());
  const bool spoil_receipt = (input.choice & 4) != 0;

  const auto queue = std::make_shared<app_test::ManualQueue>();
  const auto store = std::make_shared<app_test::FakeCookieStore>(queue);
  store->cookies.push_back({"session", "s1", "cloud.example.test", "/", std::nullopt});
  const auto transport = std::make_shared<app_test::ScriptedTransport>(queue);
  transport->answer = [spoil_receipt](const app::CloudRequest& request) -> app::CloudResponse {
    if (!request.post) {
      return {app::CloudFetch::answered, 200,
              R"({"authenticated":true,"email":")" + std::string(email) + R"(","csrf_token":")" +
                  std::string(token) + R"("})"};
    }
    // The receipt for the archive the body carries, found at its place.
    const std::string_view body = request.body;
    const std::string_view head = "\"\r\nContent-Type: application/zip\r\n\r\n";
    const std::size_t start = body.find(head);
    const std::size_t end = body.rfind("\r\n--");
    if (start == std::string_view::npos || end == std::string_view::npos || end < start + head.size()) return {};
    const std::string zip(body.substr(start + head.size(), end - start - head.size()));
    unsigned char digest[32];
    unsigned int digest_size = 0;
    EVP_Digest(zip.data(), zip.size(), digest, &digest_size, EVP_sha256(), nullptr);
    const std::string sha = lower_hex(std::string_view(reinterpret_cast<const char*>(digest), digest_size));
    return {app::CloudFetch::answered, 201,
            R"({"receipt_id":")" + std::string(receipt_id) + R"(","state":"completed","kind":"scan","size":)" +
                std::to_string(zip.size() + (spoil_receipt ? 1 : 0)) + R"(,"sha256":")" + sha + R"("})"};
  };
  const auto cloud = app::CloudAccount::create(*app::parse_cloud_origin(origin_url), store, transport);
  const auto window = std::make_shared<InputWindow>();
  window->chunks = parts;
  window->dismiss = (input.choice & 1) != 0;
  window->write_fails = (input.choice & 2) != 0;
  const auto controller = app::ScannerController::create(queue, *window, cloud, std::string(home),
                                                          "/nonexistent/qv-scanner-host");

  for (const std::string_view chunk : parts) check_chunk_codec(chunk);

  const std::string_view type = message.type().value_or("save");
  const bool upload = type == "upload";
  int calls = 0;
  bool told = false;
  app::ReportExport::start(controller, window, type, message.copy(), std::make_shared<app::PageOperation>(),
                           [&](bool result) {
                             ++calls;
                             told = result;
                           });
  queue->run_due();
  FUZZ_CHECK(calls == 1);

  const std::optional<app::ReportFields> fields = app::report_fields(message);
  if (!fields) {
    FUZZ_CHECK(!told && window->asked.empty() && window->reads.empty() && window->written.empty());
    FUZZ_CHECK(transport->sent.empty());
    return 0;
  }
  const std::string file_name = app::report_file_name(*fields);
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

  const Expected expected = expected_reads(fields->length, parts);
  FUZZ_CHECK(window->reads.size() == expected.calls);
  std::uint64_t offset = 0;
  for (const Read& read : window->reads) {
    FUZZ_CHECK(read.offset == offset);
    FUZZ_CHECK(read.count == std::min<std::uint64_t>(fields->length - offset, 49152));
    offset += read.count;
  }
  if (!expected.complete) {
    FUZZ_CHECK(!told && window->written.empty());
    FUZZ_CHECK(transport->sent.size() == (upload ? 1u : 0u));
    return 0;
  }
  FUZZ_CHECK(expected.archive.size() == fields->length);
  if (!upload) {
    FUZZ_CHECK(window->written.size() == 1 && window->written.front() == expected.archive);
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
  FUZZ_CHECK(sent.body == expected_body(boundary, file_name, expected.archive));
  FUZZ_CHECK(told == !spoil_receipt);
  return 0;
}
