// The report export: its fields, the archive pulled from the page in
// chunks, saved where the user chose or uploaded for the signed-in account.
#include "app/window/report_export.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "app/window/window_fakes.h"

using app_test::WindowBench;
using namespace std::chrono_literals;

namespace {

// The wanted form of an id: "desktop-" and then lower-case hex digits in groups of 8, 4, 4, 4 and
// 12. The refused ids in the field test each depart from it in one way.
constexpr const char* scan_id = "desktop-3f2c8a4e-9b1d-4c7e-a5f0-12ab34cd56ef";
// Posts are compared as whole strings, so the order of the members and the spacing count too.
constexpr const char* saved = R"({"type":"action","status":"saved"})";
constexpr const char* dismissed = R"({"type":"action","status":""})";

// The length and the part go into the JSON without quotes, so a case can also pass 22.5, true or a
// quoted "22" and decide the JSON type itself. The id is quoted here. Whatever is passed as extra
// lands just before the closing brace and must bring its own leading comma.
app::Message report_message(const std::string& type, const std::string& length, const std::string& part = "7",
                            const std::string& id = scan_id, const std::string& extra = "") {
  return app::parse_message(R"({"type":")" + type + R"(","length":)" + length + R"(,"part":)" + part +
                            R"(,"scanId":")" + id + "\"" + extra + "}");
}

// Hashes with OpenSSL directly and writes two lower-case digits a byte, the high half first: 0xAF
// gives 10 and 15, so "af". The upload test puts the result in the receipt its cloud answers with.
std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(digits[digest[i] >> 4]);
    text.push_back(digits[digest[i] & 15]);
  }
  return text;
}

// The same size gives the same bytes, so a test can build the expected archive again instead of
// keeping a copy. After the four opening bytes comes a pattern that repeats every 251 bytes (0,
// 131, 11, ...). A chunk of 49152 bytes is no multiple of 251, so chunks that were swapped or
// repeated would not compare equal.
std::string archive_of(std::size_t size) {
  std::string bytes = "PK\x03\x04";
  for (std::size_t i = 0; bytes.size() < size; ++i) bytes.push_back(static_cast<char>(i * 131 % 251));
  return bytes.substr(0, size);
}

// A bench whose page has already said "ready" and whose record of posts is empty, so what a test
// finds delivered comes from the export alone.
struct Export : WindowBench {
  // Empty until the export calls back, which keeps "never finished" apart from "failed": an empty
  // value equals neither true nor false, so either expectation fails on it.
  std::optional<bool> outcome;

  Export() { make_ready(); }

  // Starts one export and works the main queue until its callback has come or ten seconds have
  // passed. The outcome is cleared first, or a second run on the same bench would end at once on
  // the old result.
  void run(const std::string& type, app::Message message) {
    outcome.reset();
    app::ReportExport::start(controller, side, type, std::move(message), std::make_shared<app::PageOperation>(),
                             [this](bool told) { outcome = told; });
    queue->run_until([this] { return outcome.has_value(); }, 10s);
  }
  // The announced length and the page's archive agree here. Tests that need a page answering
  // otherwise set up the side themselves.
  void save(std::size_t size) {
    side->archive = archive_of(size);
    run("save", report_message("save", std::to_string(size)));
  }
};

}  // namespace

// Both ends of each range are taken: 22 to 134217728 bytes (128 * 1024 * 1024) for the length, 1
// to 64000 for the part. A number counts by its value, so 22.0 passes as 22 while 22.5 is refused.
TEST(ReportExportFields, EachFieldWithinItsRule) {
  struct Case {
    std::string length;
    std::string part;
    std::string id;
    bool taken;
  };
  const std::string id = scan_id;
  // Each refused row breaks one rule and keeps the others. The id with a hyphen missing has an
  // extra digit at its end, so it is still 36 characters after "desktop-" and a check of the
  // length alone would let it through.
  const Case cases[] = {
      {"22", "1", id, true},
      {"134217728", "64000", id, true},
      {"22.0", "7", id, true},
      {"21", "7", id, false},
      {"134217729", "7", id, false},
      {"\"22\"", "7", id, false},
      {"22.5", "7", id, false},
      {"true", "7", id, false},
      {"100", "0", id, false},
      {"100", "64001", id, false},
      {"100", "7.5", id, false},
      {"100", "7", "desktop-3F2C8A4E-9B1D-4C7E-A5F0-12AB34CD56EF", false},
      {"100", "7", "3f2c8a4e-9b1d-4c7e-a5f0-12ab34cd56ef", false},
      {"100", "7", "desktop-3f2c8a4e-9b1d-4c7e-a5f0-12ab34cd56e", false},
      {"100", "7", "desktop-{3f2c8a4e-9b1d-4c7e-a5f0-12ab34cd56ef}", false},
      {"100", "7", "desktop-3f2c8a4e9b1d-4c7e-a5f0-12ab34cd56ef0", false},
      {"100", "7", "desktop-3f2c8a4e-9b1d-4c7e-a5f0-12ab34cd56eg", false},
      // Slashes would reach the suggested save name and the upload name.
      {"100", "7", "desktop-3f2c8a4e/9b1d/4c7e/a5f0/12ab34cd56ef", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::report_fields(report_message("save", c.length, c.part, c.id)).has_value(), c.taken)
        << c.length << " " << c.part << " " << c.id;
  }
  // Here the length is absent altogether and the id is not of the wanted form.
  EXPECT_FALSE(app::report_fields(app::parse_message(R"({"type":"save","part":7,"scanId":"x"})")));
  const auto fields = app::report_fields(report_message("save", "100", "7"));
  ASSERT_TRUE(fields);
  // The suggested name carries the whole scan id and the part, so two parts of one scan get
  // different names.
  EXPECT_EQ(app::report_file_name(*fields), std::string("tessaline-") + scan_id + "-part-7.zip");
}

TEST(ReportExportSave, TheChosenFileGetsThePagesArchiveChunkByChunk) {
  Export bench;
  bench.save(100000);
  EXPECT_EQ(bench.outcome, true);
  EXPECT_EQ(bench.side->save_names, std::vector<std::string>{std::string("tessaline-") + scan_id + "-part-7.zip"});
  // Reads go in order and without gaps, and the last asks only for what is left: 100000 - 2 *
  // 49152 = 1696.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> reads = {{0, 49152}, {49152, 49152}, {98304, 1696}};
  EXPECT_EQ(bench.side->reads, reads);
  // The file must equal the archive byte for byte, which shows that the chunks were decoded and
  // joined in order.
  EXPECT_EQ(bench.side->written["/reports/chosen.zip"], archive_of(100000));
  EXPECT_EQ(bench.side->delivered, std::vector<std::string>{saved});

  // An exact multiple of a chunk needs no final empty read.
  Export whole;
  whole.save(2 * 49152);
  EXPECT_EQ(whole.side->reads.size(), 2u);
  EXPECT_EQ(whole.side->written["/reports/chosen.zip"].size(), 2u * 49152);
}

TEST(ReportExportSave, DismissedSheetTellsAnEmptyStatusAndReadsNothing) {
  Export bench;
  // With no answer set, the fake sheet hands back no path, as when the user dismisses it.
  bench.side->save_answer.reset();
  bench.save(1000);
  // Dismissing is the user's choice and not a failure: the export reports true, and the page still
  // gets a post.
  EXPECT_EQ(bench.outcome, true);
  EXPECT_TRUE(bench.side->reads.empty());
  EXPECT_TRUE(bench.side->written.empty());
  EXPECT_EQ(bench.side->delivered, std::vector<std::string>{dismissed});
}

TEST(ReportExportSave, ABrokenChunkFailsAndWritesNothing) {
  struct Case {
    const char* why;
    // Gets the right Base64 text for the chunk and returns what the page answers instead.
    std::function<std::optional<std::string>(const std::string& base64)> answer;
  };
  // The first two rows are valid Base64 of the wrong size, 49151 and 49153 bytes where 49152 were
  // asked for, so decoding alone does not find them. The rows with a space and with a line break
  // hold the right bytes, yet a strict decoder has to refuse them.
  const Case cases[] = {
      {"one byte short", [](const std::string&) { return app::base64_encode(archive_of(49151)); }},
      {"one byte more", [](const std::string&) { return app::base64_encode(archive_of(49153)); }},
      {"no string (null)", [](const std::string&) { return std::nullopt; }},
      {"white space inside", [](const std::string& text) { return text.substr(0, 8) + " " + text.substr(8); }},
      {"a line break at the end", [](const std::string& text) { return text + "\n"; }},
      {"not Base64", [](const std::string& text) { return "!" + text.substr(1); }},
  };
  for (const Case& c : cases) {
    Export bench;
    bench.side->archive = archive_of(100000);
    bench.side->answer_chunk = [&](std::uint64_t offset, std::uint64_t count) {
      return c.answer(app::base64_encode(std::string_view(bench.side->archive).substr(offset, count)));
    };
    bench.run("save", report_message("save", "100000"));
    EXPECT_EQ(bench.outcome, false) << c.why;
    EXPECT_EQ(bench.side->reads.size(), 1u) << c.why;  // nothing is retried
    EXPECT_TRUE(bench.side->written.empty()) << c.why;
    EXPECT_TRUE(bench.side->delivered.empty()) << c.why;
  }
}

// Each change happens while the page answers the first of three reads. That answer is itself good,
// so a count of one read shows that the export looked again before going on.
TEST(ReportExportSave, StopsWhenThePageLeavesHomeTheAppClosesOrTheWriteFails) {
  struct Case {
    const char* why;
    std::function<void(Export&)> meanwhile;
  };
  // The page's address has to match home exactly: the same address with "#x" added no longer
  // counts as home, and neither does a page without one.
  const Case cases[] = {
      {"the page gained a fragment", [](Export& b) { b.side->url = std::string(app_test::home) + "#x"; }},
      {"the page has no URL", [](Export& b) { b.side->url.reset(); }},
      {"the app is closing", [](Export& b) { b.controller->shutdown(); }},
  };
  for (const Case& c : cases) {
    Export bench;
    // The fake records a read before it calls this, so the read under way is already in the count.
    bench.side->on_read = [&] { c.meanwhile(bench); };
    bench.save(100000);
    EXPECT_EQ(bench.outcome, false) << c.why;
    EXPECT_EQ(bench.side->reads.size(), 1u) << c.why;
    EXPECT_TRUE(bench.side->written.empty()) << c.why;
  }
  Export bench;
  // All bytes arrive here and only the write fails. The page must not be told "saved" then, so the
  // post has to wait for the result of the write.
  bench.side->write_works = false;
  bench.save(1000);
  EXPECT_EQ(bench.outcome, false);
  EXPECT_TRUE(bench.side->delivered.empty());

  // A cancelled operation stops before its next chunk.
  Export cancelled;
  cancelled.side->archive = archive_of(100000);
  // The operation is made here because run() creates one of its own that a test cannot reach.
  // Cancelling it still ends in the callback, with false.
  auto operation = std::make_shared<app::PageOperation>();
  cancelled.side->on_read = [&] { operation->cancel(); };
  app::ReportExport::start(cancelled.controller, cancelled.side, "save", report_message("save", "100000"), operation,
                           [&](bool told) { cancelled.outcome = told; });
  cancelled.queue->run_until([&] { return cancelled.outcome.has_value(); }, 10s);
  EXPECT_EQ(cancelled.outcome, false);
  EXPECT_EQ(cancelled.side->reads.size(), 1u);
}

// The home check comes before every chunk, the first one included: once the
// page is no longer home it gets no further read, whether it left while the
// save sheet was up, while the session was checked, or between two chunks.
// The export then fails (the bridge's "actionError" is kept from a page that
// is not home, as every post is), writes nothing and uploads nothing.
TEST(ReportExportSave, APageThatLeftHomeGetsNoFurtherRead) {
  const std::string elsewhere = "https://elsewhere.lab.test/";
  // The expected reads are the first entries of this list, as many as were made before the page
  // left.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> all_reads = {{0, 49152}, {49152, 49152}, {98304, 1696}};
  // Left home after this many reads: 0 while the sheet was up, else while
  // the page answered that read, so before the read after it.
  for (const std::size_t reads_before : {0u, 1u, 2u}) {
    Export bench;
    const auto leave = [&] { bench.side->url = elsewhere; };
    if (reads_before == 0) {
      bench.side->on_save_sheet = leave;
    } else {
      bench.side->on_read = [&] {
        // The count includes the read being answered, so with 2 the page leaves during the second
        // read and the third is never made.
        if (bench.side->reads.size() == reads_before) leave();
      };
    }
    bench.save(100000);
    EXPECT_EQ(bench.outcome, false) << reads_before;
    // The sheet comes before the first read, so it was shown once in each case, even when nothing
    // was read.
    EXPECT_EQ(bench.side->save_names.size(), 1u) << reads_before;
    EXPECT_EQ(bench.side->reads, std::vector(all_reads.begin(), all_reads.begin() + reads_before)) << reads_before;
    EXPECT_TRUE(bench.side->written.empty()) << reads_before;
    EXPECT_TRUE(bench.side->delivered.empty()) << reads_before;
  }

  // Upload: left while the session was checked, or between the first two
  // chunks; the session message did not reach a page away from home.
  for (const std::size_t reads_before : {0u, 1u}) {
    Export bench;
    bench.side->archive = archive_of(60000);
    bench.transport->answer = [&](const app::CloudRequest& request) {
      // The request that is not a post is the session check. The page leaves while that is being
      // answered, before any chunk is asked for.
      if (!request.post && reads_before == 0) bench.side->url = elsewhere;
      return app_test::answered(200, app_test::ready_session);
    };
    bench.side->on_read = [&] {
      if (bench.side->reads.size() == reads_before) bench.side->url = elsewhere;
    };
    // Counted from here, so that requests sent while the bench was made ready do not matter.
    const std::size_t requests = bench.transport->sent.size();
    bench.run("upload", report_message("upload", "60000", "3", scan_id, R"(,"account":"maker@lab.test")"));
    EXPECT_EQ(bench.outcome, false) << reads_before;
    // The archive has only 60000 bytes, so its second read would differ from the list. No more
    // than the first entry is used here, and that one is the same for both sizes.
    EXPECT_EQ(bench.side->reads, std::vector(all_reads.begin(), all_reads.begin() + reads_before)) << reads_before;
    ASSERT_EQ(bench.transport->sent.size(), requests + 1) << reads_before;  // the session check, no upload
    EXPECT_FALSE(bench.transport->sent.back().post) << reads_before;
    EXPECT_EQ(bench.side->delivered.size(), reads_before == 0 ? 0u : 1u) << reads_before;
  }
}

TEST(ReportExportUpload, OnlyForTheSignedInAccountAndWithATrueReceipt) {
  const std::string receipt_id = "5F3C0A9E7D21B4C68E90F1A2B3C4D5E6";
  Export bench;
  bench.side->archive = archive_of(60000);
  // One answer serves both requests: the session for the check, and for the post a receipt with
  // the size and the hash of the very bytes that were to be sent.
  bench.transport->answer = [&](const app::CloudRequest& request) {
    if (!request.post) return app_test::answered(200, app_test::ready_session);
    const std::string body = R"({"receipt_id":")" + receipt_id + R"(","state":"completed","kind":"scan","size":60000,"sha256":")" +
                             sha256_hex(archive_of(60000)) + "\"}";
    return app_test::answered(201, body);
  };
  bench.run("upload", report_message("upload", "60000", "3", scan_id, R"(,"account":"maker@lab.test")"));
  EXPECT_EQ(bench.outcome, true);
  ASSERT_EQ(bench.side->delivered.size(), 2u);
  // The order matters: the page hears the state of its session first and the result of the upload
  // after it.
  EXPECT_EQ(bench.side->delivered[0], R"({"type":"session","status":"ready","account":"maker@lab.test"})");
  EXPECT_EQ(bench.side->delivered[1], R"({"type":"action","status":"uploaded","receipt":")" + receipt_id + "\"}");
  ASSERT_TRUE(bench.transport->sent.back().post);
  EXPECT_NE(bench.transport->sent.back().body.find(std::string("filename=\"tessaline-") + scan_id + "-part-3.zip\""),
            std::string::npos);
  // The archive is in the body as plain bytes, not as Base64, and joined from two chunks of 49152
  // and 10848 bytes.
  EXPECT_NE(bench.transport->sent.back().body.find(archive_of(60000)), std::string::npos);
  EXPECT_TRUE(bench.side->save_names.empty());

  struct Case {
    const char* why;
    const char* extra;
    bool signed_in;
    const char* session;
  };
  // The account named by the page must be the one signed in, and leaving it out does not stand for
  // "whoever is signed in". Each refusal still delivers the session as it is, then fails before
  // the first read.
  const Case refused[] = {
      {"another account", R"(,"account":"someone@lab.test")", true, R"({"type":"session","status":"ready","account":"maker@lab.test"})"},
      {"no account", "", true, R"({"type":"session","status":"ready","account":"maker@lab.test"})"},
      {"signed out", R"(,"account":"maker@lab.test")", false, R"({"type":"session","status":"signFirst","account":""})"},
  };
  for (const Case& c : refused) {
    Export other;
    other.side->archive = archive_of(60000);
    // The cookies go only after the bench was made ready, so the export has to find out by itself
    // that the session is gone.
    if (!c.signed_in) other.signed_out();
    other.run("upload", report_message("upload", "60000", "3", scan_id, c.extra));
    EXPECT_EQ(other.outcome, false) << c.why;
    EXPECT_EQ(other.side->delivered, std::vector<std::string>{c.session}) << c.why;
    EXPECT_TRUE(other.side->reads.empty()) << c.why;
  }
}
