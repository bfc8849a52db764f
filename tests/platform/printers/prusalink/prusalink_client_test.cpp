// The PrusaLink client's polls against a scripted printer: configure, the v1
// and legacy status paths, the outcome of each status, the job details and
// thumbnail once per job, and what the cache carries from sample to sample.
#include "platform/printers/prusalink/prusalink_client.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/prusalink_peer.h"

namespace {

using prusalink_test::digest_login;
using prusalink_test::DigestGate;
using prusalink_test::key_login;
using prusalink_test::printer_origin;
using prusalink_test::png;
using prusalink_test::Reply;
using tessaline::core::JobPhase;
using tessaline::platform::PrusaLinkClient;
using tessaline::platform::PrusaLinkCredentials;
using tessaline::platform::PrusaLinkError;
using tessaline::platform::PrusaLinkPollResult;
using Paths = std::vector<std::string>;

const std::string thumb_path = "/thumb/l/usb/CUBE~1.BGC";
const std::string version_body =
    R"({"api":"2.0.0","server":"2.1.2","text":"PrusaLink","printer":"1.4.0","firmware":"6.1.3"})";

// Without a job id the whole "job" object is left out, as from a printer with no job. `elapsed`
// becomes time_printing, which tests turn back to imitate a restarted print.
std::string status_body(const std::string& state, std::optional<int> job_id = 42, int elapsed = 100) {
  std::string body = R"({"printer":{"state":")" + state +
                     R"(","temp_nozzle":215,"target_nozzle":215,"temp_bed":60,"target_bed":60})";
  if (job_id) {
    body += R"(,"job":{"id":)" + std::to_string(*job_id) + R"(,"progress":10,"time_printing":)" +
            std::to_string(elapsed) + R"(,"time_remaining":900})";
  }
  return body + "}";
}

// `name` goes into display_name, the field the client shows; the file's own name stays fixed.
std::string job_body(int id = 42, const std::string& thumbnail = thumb_path, const std::string& name = "cube.bgcode") {
  return R"({"id":)" + std::to_string(id) + R"(,"file":{"name":"CUBE~1.BGC","display_name":")" + name +
         R"(","path":"/usb","refs":{"thumbnail":")" + thumbnail + R"("}}})";
}

// The status is asked twice: the second, after the thumbnail, confirms that the job is still the
// one the picture was fetched for.
const Paths first_v1_poll = {"/api/version", "/api/v1/status", "/api/v1/job", thumb_path, "/api/v1/status"};

// The constructor scripts a printing v1 printer but makes no client. A test must call client()
// before poll(), which needs `made` to hold one, and may change the replies first.
class PrusaLinkPoll : public ::testing::Test {
 protected:
  PrusaLinkPoll() {
    printer.now = 1000;
    printer.ms_per_request = 10;
    printer.set("/api/version", Reply(200, version_body));
    printer.set("/api/v1/status", Reply(200, status_body("PRINTING")));
    printer.set("/api/v1/job", Reply(200, job_body()));
    printer.set(thumb_path, Reply(200, png(64, 64)));
  }

  // emplace destroys the client before it, so each call starts without identity or cached job, and
  // a reference from an earlier call is no longer valid. The peer's replies and request log carry
  // on. The cnonce is fixed to keep digest logins repeatable.
  PrusaLinkClient& client(PrusaLinkCredentials credentials = key_login("key")) {
    made.emplace(printer, desktop::digest_md5, printer.clock(), [] { return std::string("cnonce-a"); });
    EXPECT_TRUE(made->configure(printer_origin, std::move(credentials), 7, false));
    return *made;
  }

  PrusaLinkPollResult poll(bool media = true) {
    printer.now += 2000;
    return made->poll(printer.now + 4500, [] { return false; }, true, [media] { return media; });
  }

  scripted_http::Peer printer = prusalink_test::scripted_printer();
  DigestGate digest;
  std::optional<PrusaLinkClient> made;
};

TEST_F(PrusaLinkPoll, ConfigureRefusesWhatItCannotUse) {
  // Kind 0 logs in with the key, kind 1 with user and password; 2 is refused.
  struct Case {
    const char* what;
    const char* base;
    std::uint8_t kind;
    std::string user;
    std::string password;
    std::string key;
  };
  // The fields of the other kind are sometimes filled in to show that they do not help: "empty
  // key" has a user and password, "empty user" has a key.
  const Case cases[] = {
      {"public address", "http://8.8.8.8", 0, "", "", "key"},
      {"loopback", "http://127.0.0.1", 0, "", "", "key"},
      {"unknown kind", printer_origin.c_str(), 2, "u", "p", "key"},
      {"empty key", printer_origin.c_str(), 0, "u", "p", ""},
      {"key of 129 bytes", printer_origin.c_str(), 0, "", "", std::string(129, 'k')},
      {"user of 65 bytes", printer_origin.c_str(), 1, std::string(65, 'u'), "p", ""},
      {"password with a tab", printer_origin.c_str(), 1, "u", "p\tw", ""},
      {"password of 129 bytes", printer_origin.c_str(), 1, "u", std::string(129, 'p'), ""},
      {"empty user", printer_origin.c_str(), 1, "", "p", "key"},
  };
  for (const Case& test : cases) {
    // A new client for each case keeps an earlier configure from counting. Its clock stands at 0
    // and the deadline is 100, so InvalidRequest cannot be mistaken for lateness.
    PrusaLinkClient c(printer, desktop::digest_md5, [] { return std::uint64_t{0}; }, [] { return std::string("c"); });
    PrusaLinkCredentials credentials;
    credentials.kind = test.kind;
    credentials.username = test.user;
    credentials.password = test.password;
    credentials.api_key = test.key;
    EXPECT_FALSE(c.configure(test.base, credentials, 7, false)) << test.what;
    EXPECT_EQ(c.poll(100, {}, true, {}).error, PrusaLinkError::InvalidRequest) << test.what;
  }
  // A client without a cnonce source is refused even for an API key login, which does not need
  // one.
  PrusaLinkClient hookless(printer, desktop::digest_md5, [] { return std::uint64_t{0}; }, {});
  EXPECT_FALSE(hookless.configure(printer_origin, key_login("key"), 7, false));
  EXPECT_TRUE(printer.requests.empty());

  // A good configure after a bad one, and the longest texts allowed.
  PrusaLinkCredentials longest;
  // 64 and 128 bytes are the limits, one less than the refused 65 and 129. The leftover key is
  // ignored for kind 1.
  longest.kind = 1;
  longest.username = std::string(64, 'u');
  longest.password = std::string(128, 'p');
  longest.api_key = "left over";
  PrusaLinkClient c(printer, desktop::digest_md5, [] { return std::uint64_t{0}; }, [] { return std::string("c"); });
  EXPECT_FALSE(c.configure("http://8.8.8.8", key_login("key"), 7, false));
  EXPECT_TRUE(c.configure("HTTP://192.168.1.20/", longest, 7, false));
}

TEST_F(PrusaLinkPoll, FirstV1PollReadsIdentityStatusDetailsAndThumbnailThenOnlyTheStatus) {
  PrusaLinkClient& c = client();
  const PrusaLinkPollResult first = poll();
  ASSERT_EQ(first.error, PrusaLinkError::None);
  ASSERT_TRUE(first.sample);
  EXPECT_EQ(printer.take_paths(), first_v1_poll);
  EXPECT_EQ(c.identity().api, "2.0.0");
  // The version reply names no model; MK4 is derived from its other fields.
  EXPECT_EQ(c.identity().model, "MK4");
  const auto& sample = *first.sample;
  EXPECT_EQ(sample.printer_id, 7u);
  EXPECT_EQ(sample.job_id, std::optional<std::uint32_t>(42));
  EXPECT_EQ(sample.job.job_source, "42");
  EXPECT_EQ(sample.job.name, "cube.bgcode");
  EXPECT_EQ(sample.thumbnail_ref, thumb_path);
  EXPECT_TRUE(sample.thumbnail_available);
  ASSERT_TRUE(sample.job.preview);
  EXPECT_EQ(sample.job.preview->size(), 64u);

  // The same status again, elapsed still 100: an equal time is not taken for a restart, so the
  // cached details are kept.
  const PrusaLinkPollResult second = poll();
  ASSERT_TRUE(second.sample);
  EXPECT_EQ(printer.take_paths(), Paths{"/api/v1/status"}) << "details and thumbnail once per job";
  EXPECT_EQ(second.sample->job.name, "cube.bgcode");
  EXPECT_EQ(second.sample->job.preview, sample.job.preview) << "the preview is shared, not fetched or copied";
  EXPECT_EQ(second.sample->job.job_source, "42");
}

TEST_F(PrusaLinkPoll, WithoutMediaNoThumbnailIsFetchedAndNoPreviewReturned) {
  client();
  ASSERT_TRUE(poll(false).sample);
  EXPECT_EQ(printer.take_paths(), (Paths{"/api/version", "/api/v1/status", "/api/v1/job"}));
  // Media switched on later still fetches the picture of the job already known; switched off
  // again, the preview is withheld without another request.
  const PrusaLinkPollResult with_media = poll(true);
  ASSERT_TRUE(with_media.sample);
  EXPECT_TRUE(with_media.sample->job.preview);
  printer.take_paths();
  const PrusaLinkPollResult without = poll(false);
  ASSERT_TRUE(without.sample);
  EXPECT_FALSE(without.sample->job.preview);
  EXPECT_EQ(printer.take_paths(), Paths{"/api/v1/status"});
}

TEST_F(PrusaLinkPoll, OlderFirmwareIsReadThroughTheLegacyApi) {
  // Takes away the v1 status reply, so the first poll is turned down there and goes on to the two
  // legacy paths.
  printer.forget("/api/v1/status");
  printer.set("/api/printer",
              Reply(200, R"({"state":{"text":"Printing","flags":{"printing":true,"operational":true}},)"
                         R"("temperature":{"tool0":{"actual":200,"target":200},"bed":{"actual":55,"target":55}}})"));
  printer.set("/api/job",
              Reply(200, R"({"job":{"file":{"display":"Cube.gcode","path":"/usb/CUBE.GCO"}},"progress":{"completion":0.25}})"));
  client();
  const PrusaLinkPollResult first = poll();
  ASSERT_TRUE(first.sample);
  EXPECT_EQ(first.sample->job.phase, JobPhase::printing);
  EXPECT_EQ(first.sample->job.name, "Cube.gcode");
  EXPECT_FALSE(first.sample->job_id);
  EXPECT_FALSE(first.sample->job.preview);
  EXPECT_EQ(printer.take_paths(), (Paths{"/api/version", "/api/v1/status", "/api/printer", "/api/job"}));
  ASSERT_TRUE(poll().sample);
  EXPECT_EQ(printer.take_paths(), (Paths{"/api/printer", "/api/job"})) << "the v1 API is not asked again";

  // 405 and 501 also mean that the v1 API is absent. Each needs a new client, because one that has
  // settled on the legacy API does not ask for the v1 status again.
  for (std::uint32_t status : {405u, 501u}) {
    client();
    printer.set("/api/v1/status", Reply(status, ""));
    EXPECT_TRUE(poll().sample) << status;
  }
  // 503 says nothing about which API exists, so it is reported as busy and does not lead to the
  // legacy paths.
  client();
  printer.set("/api/v1/status", Reply(503, ""));
  EXPECT_EQ(poll().error, PrusaLinkError::Busy);
}

TEST_F(PrusaLinkPoll, V1PrinterThatLosesItsApiFailsAndIsProbedAfresh) {
  client();
  ASSERT_TRUE(poll().sample);
  printer.take_paths();
  // On a first poll this 404 would choose the legacy API. After v1 has answered it is a failure,
  // which drops what was learned and lets the next poll choose again.
  printer.set("/api/v1/status", Reply(404, ""));
  EXPECT_EQ(poll().error, PrusaLinkError::BadResponse);
  EXPECT_EQ(printer.take_paths(), Paths{"/api/v1/status"}) << "no fallback once v1 was spoken";
  printer.set("/api/v1/status", Reply(200, status_body("PRINTING")));
  ASSERT_TRUE(poll().sample);
  EXPECT_EQ(printer.take_paths(), first_v1_poll) << "identity, status and details read again";
}

TEST_F(PrusaLinkPoll, StatusOutcomes) {
  // One reply is tried in two places, as the version reply and as the first v1 status reply, with
  // a client of its own for each.
  struct Case {
    std::uint32_t status;
    const char* body;
    PrusaLinkError version;         // as the /api/version reply
    PrusaLinkError unknown_status;  // as the first /api/v1/status reply
  };
  // The columns part at 404 and 501: they fail the version request but at the status request
  // select the legacy API, which then succeeds. A 302 is not followed, and a 200 with another
  // product's body is a bad response in both places.
  const Case cases[] = {
      {200, "{\"text\":\"OctoPrint\"}", PrusaLinkError::BadResponse, PrusaLinkError::BadResponse},
      {401, "", PrusaLinkError::AuthRejected, PrusaLinkError::AuthRejected},
      {403, "", PrusaLinkError::AuthRejected, PrusaLinkError::AuthRejected},
      {404, "", PrusaLinkError::BadResponse, PrusaLinkError::None},  // legacy fallback
      {429, "", PrusaLinkError::Busy, PrusaLinkError::Busy},
      {500, "", PrusaLinkError::Busy, PrusaLinkError::Busy},
      {501, "", PrusaLinkError::Busy, PrusaLinkError::None},
      {599, "", PrusaLinkError::Busy, PrusaLinkError::Busy},
      {204, "", PrusaLinkError::BadResponse, PrusaLinkError::BadResponse},
      {302, "", PrusaLinkError::BadResponse, PrusaLinkError::BadResponse},
  };
  // These short legacy replies are enough for a sample, so None in the table means the fallback
  // worked.
  const Reply legacy_printer(200, R"({"state":{"flags":{"operational":true}}})");
  const Reply legacy_job(200, R"({"job":{},"progress":{}})");
  for (const Case& test : cases) {
    printer.set("/api/version", Reply(test.status, test.body));
    PrusaLinkClient& c = client();
    EXPECT_EQ(poll().error, test.version) << "version " << test.status;
    EXPECT_TRUE(c.identity().api.empty());

    printer.set("/api/version", Reply(200, version_body));
    printer.set("/api/v1/status", Reply(test.status, test.body));
    printer.set("/api/printer", legacy_printer);
    printer.set("/api/job", legacy_job);
    client();
    EXPECT_EQ(poll().error, test.unknown_status) << "status " << test.status;
  }
  printer.set("/api/v1/status", Reply(0, "", PrusaLinkError::TimedOut));
  client();
  EXPECT_EQ(poll().error, PrusaLinkError::TimedOut) << "a request's own error";
}

TEST_F(PrusaLinkPoll, FailedPollStartsTheNextOneWithTheIdentity) {
  PrusaLinkClient& c = client();
  ASSERT_TRUE(poll().sample);
  printer.take_paths();
  printer.set("/api/v1/status", Reply(0, "", PrusaLinkError::TransportFailed));
  const PrusaLinkPollResult failed = poll();
  EXPECT_EQ(failed.error, PrusaLinkError::TransportFailed);
  EXPECT_FALSE(failed.sample);
  EXPECT_TRUE(c.identity().api.empty());
  printer.take_paths();
  printer.set("/api/v1/status", Reply(200, status_body("PRINTING")));
  ASSERT_TRUE(poll().sample);
  EXPECT_EQ(printer.take_paths(), first_v1_poll) << "the cache went with the failure";
}

TEST_F(PrusaLinkPoll, SameJobStartedAgainOrRewoundCarriesNothingOver) {
  client();
  ASSERT_TRUE(poll().sample);
  // A finished run at 1000 s; the printing status with 5 s that follows under the same id must be
  // a new run.
  printer.set("/api/v1/status", Reply(200, status_body("FINISHED", 42, 1000)));
  ASSERT_EQ(poll().sample->job.phase, JobPhase::completed);
  printer.take_paths();

  // Started again under the same id: the finished run's name and preview stay behind.
  printer.set("/api/v1/status", Reply(200, status_body("PRINTING", 42, 5)));
  // With details and picture gone, a name or preview in the sample could come from nowhere but the
  // finished run's cache. The 404 on the details does not fail the poll.
  printer.set("/api/v1/job", Reply(404, ""));
  printer.forget(thumb_path);
  PrusaLinkPollResult again = poll();
  ASSERT_TRUE(again.sample);
  EXPECT_EQ(printer.take_paths(), (Paths{"/api/v1/status", "/api/v1/job"}));
  EXPECT_EQ(again.sample->job.name, "");
  EXPECT_FALSE(again.sample->job.preview);
  EXPECT_FALSE(again.sample->thumbnail_available);

  // Elapsed time going backwards under the same id is a restart too.
  printer.set("/api/v1/job", Reply(200, job_body(42, thumb_path, "second.bgcode")));
  printer.set(thumb_path, Reply(200, png(16, 16)));
  // From 5 s to 50 s is no restart. The details are asked again because the last attempt got none.
  printer.set("/api/v1/status", Reply(200, status_body("PRINTING", 42, 50)));
  ASSERT_EQ(poll().sample->job.name, "second.bgcode");
  printer.set("/api/v1/job", Reply(200, job_body(42, thumb_path, "third.bgcode")));
  // From 50 s back to 10 s is a restart: details and thumbnail are read again, but the identity is
  // kept, so /api/version is not asked.
  printer.set("/api/v1/status", Reply(200, status_body("PRINTING", 42, 10)));
  printer.take_paths();
  ASSERT_EQ(poll().sample->job.name, "third.bgcode");
  EXPECT_EQ(printer.take_paths(), (Paths{"/api/v1/status", "/api/v1/job", thumb_path, "/api/v1/status"}));
}

TEST_F(PrusaLinkPoll, EndedJobWithoutIdKeepsItsNameButNotItsPreview) {
  client();
  const PrusaLinkPollResult printing = poll();
  ASSERT_TRUE(printing.sample && printing.sample->job.preview);
  // A finished status without a job is taken as the end of the print just seen, so the name and
  // path come from the cached job.
  printer.set("/api/v1/status", Reply(200, status_body("FINISHED", std::nullopt)));
  const PrusaLinkPollResult done = poll();
  ASSERT_TRUE(done.sample);
  EXPECT_EQ(done.sample->job.phase, JobPhase::completed);
  EXPECT_EQ(done.sample->job.name, "cube.bgcode");
  EXPECT_EQ(done.sample->job.file_path, "/usb");
  EXPECT_FALSE(done.sample->job.preview);
  EXPECT_TRUE(done.sample->thumbnail_ref.empty());

  printer.set("/api/v1/status", Reply(200, status_body("IDLE", std::nullopt)));
  EXPECT_EQ(poll().sample->job.name, "") << "a completed cache without a job id lends an idle printer nothing";
}

TEST_F(PrusaLinkPoll, ThumbnailsThatAreNotFetchedOrNotUsed) {
  struct Case {
    const char* what;
    std::string reference;
    Reply picture;
    bool fetched;
  };
  // The first three references are turned down on their text alone. The other four are requested
  // and then refused for their size, format or status, and the poll still gives a sample.
  const Case cases[] = {
      {"encoded slash", "/thumb/l/usb/a%2Fb.bgc", Reply(200, png(64, 64)), false},
      {"climbs out", "/thumb/l/usb/../../etc/passwd", Reply(200, png(64, 64)), false},
      {"elsewhere", "/usb/CUBE~1.BGC", Reply(200, png(64, 64)), false},
      {"513 pixels wide", thumb_path, Reply(200, png(513, 10)), true},
      {"32 bytes", thumb_path, Reply(200, png(64, 64, 32)), true},
      {"a JPEG", thumb_path, Reply(200, "\xFF\xD8\xFF\xE0" + std::string(60, 'j')), true},
      {"not found", thumb_path, Reply(404, ""), true},
  };
  for (const Case& test : cases) {
    printer.set("/api/v1/job", Reply(200, job_body(42, test.reference)));
    printer.set(thumb_path, test.picture);
    client();
    const PrusaLinkPollResult result = poll();
    ASSERT_TRUE(result.sample) << test.what;
    EXPECT_FALSE(result.sample->job.preview) << test.what;
    const Paths paths = printer.take_paths();
    // Index 3 is the request after version, status and details. A picture that is used would bring
    // a fifth request, the confirming status.
    const bool fetched = paths.size() > 3 && paths[3] == test.reference;
    EXPECT_EQ(fetched, test.fetched) << test.what;
    EXPECT_EQ(paths.size(), 3u + (test.fetched ? 1u : 0u)) << test.what << ": no confirming status without a PNG";
  }

  // A reference that starts with the printer's own origin is requested without it.
  printer.set("/api/v1/job", Reply(200, job_body(42, printer_origin + "/thumb/s/usb/CUBE~1.BGC")));
  // Scripted under the bare path, so the preview can arrive only if the origin was cut off.
  printer.set("/thumb/s/usb/CUBE~1.BGC", Reply(200, png(16, 16)));
  client();
  EXPECT_TRUE(poll().sample->job.preview);
  EXPECT_EQ(printer.take_paths()[3], "/thumb/s/usb/CUBE~1.BGC");
}

TEST_F(PrusaLinkPoll, NoThumbnailWithLessThanHalfASecondLeft) {
  client();
  printer.ms_per_request = 1400;  // three requests leave 300 ms of a 4500 ms poll
  const PrusaLinkPollResult result = poll();
  // At 4200 ms the poll is still in time, so the sample is delivered and just the picture is given
  // up.
  ASSERT_TRUE(result.sample);
  EXPECT_FALSE(result.sample->job.preview);
  EXPECT_EQ(printer.take_paths(), (Paths{"/api/version", "/api/v1/status", "/api/v1/job"}));
}

TEST_F(PrusaLinkPoll, ThumbnailOfAnotherJobIsDiscarded) {
  client();
  // The hook changes the job to 43 while the picture is on its way, so the confirming status no
  // longer matches the 42 of the first one. The picture is dropped, but the sample keeps the first
  // status.
  printer.during = [this](const std::string& path) {
    if (path == thumb_path) printer.set("/api/v1/status", Reply(200, status_body("PRINTING", 43)));
  };
  const PrusaLinkPollResult result = poll();
  ASSERT_TRUE(result.sample);
  EXPECT_EQ(result.sample->job_id, std::optional<std::uint32_t>(42));
  EXPECT_FALSE(result.sample->job.preview);
}

TEST_F(PrusaLinkPoll, DigestPrinterObservedWithCountedNonces) {
  printer.gate = digest.gate();
  client(digest_login("maker", "lab pass 1"));
  ASSERT_TRUE(poll().sample);
  ASSERT_TRUE(poll().sample);
  // Six counts for seven requests: the first /api/version goes out without a login and is
  // challenged, then repeated with count 1. The second poll's status continues with 6, as the
  // nonce is still the same.
  EXPECT_EQ(digest.nonce_counts, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(printer.take_paths(), (Paths{"/api/version", "/api/version", "/api/v1/status", "/api/v1/job", thumb_path,
                                         "/api/v1/status", "/api/v1/status"}));
}

TEST_F(PrusaLinkPoll, NewDigestNonceDuringTheJobDetailsFailsThePoll) {
  printer.gate = digest.gate();
  PrusaLinkClient& c = client(digest_login("maker", "lab pass 1"));
  // With no job the first poll reads no details, so the next one, which finds job 42, has to ask
  // for them.
  printer.set("/api/v1/status", Reply(200, status_body("IDLE", std::nullopt)));
  ASSERT_TRUE(poll().sample);

  // The printer restarts with a new nonce while the job's details are read:
  // what the poll learned before belongs to the old session.
  printer.set("/api/v1/status", Reply(200, status_body("PRINTING")));
  // Changing the nonce here puts the break between the status, accepted under the old nonce, and
  // the rest of the poll.
  printer.during = [this](const std::string& path) {
    if (path == "/api/v1/job") digest.nonce = "nonce-after-restart";
  };
  EXPECT_EQ(poll().error, PrusaLinkError::TransportFailed);
  EXPECT_TRUE(c.identity().api.empty());
  printer.during = nullptr;
  printer.take_paths();
  ASSERT_TRUE(poll().sample);
  EXPECT_EQ(printer.take_paths().front(), "/api/version");
}

}  // namespace
