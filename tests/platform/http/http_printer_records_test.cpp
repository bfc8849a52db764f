/*
 * Moves poll results, credentials and bare secrets from one object to another and checks both
 * ends. The target must hold exactly what the source had, with nothing left from its former value,
 * and moved secrets must be gone from the source.
 */
#include "platform/http/http_printer_records.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/text/secure_wipe.h"

using namespace tessaline::platform;

TEST(HttpPrinterRecords, PollResultMoveCarriesErrorAndSample) {
  // The target begins with a sample so that the failed result has something to clear.
  PrusaLinkPollResult target;
  target.sample.emplace();
  target.sample->printer_id = 4;
  PrusaLinkPollResult failed;
  failed.error = PrusaLinkError::Busy;
  target = std::move(failed);
  EXPECT_EQ(target.error, PrusaLinkError::Busy);
  EXPECT_FALSE(target.sample);

  PrusaLinkPollResult ok;
  ok.sample.emplace();
  ok.sample->thumbnail_ref = "/thumb/1";
  ok.sample->job_id = 9;
  // The target still holds Busy from the first move, so the error has to be overwritten along with
  // the sample.
  target = std::move(ok);
  EXPECT_EQ(target.error, PrusaLinkError::None);
  ASSERT_TRUE(target.sample);
  EXPECT_EQ(target.sample->job_id, 9u);

  // The backend takes the snapshot part as it is.
  const tessaline::core::PrinterSnapshot& snapshot = *target.sample;
  // The second sample never set printer_id, so a 4 here would be left over from the first one.
  EXPECT_EQ(snapshot.printer_id, 0u);
}

TEST(HttpPrinterRecords, CredentialsMoveLeavesSourceEmptyAndKindKept) {
  PrusaLinkCredentials source;
  source.kind = 1;
  source.username = "maker";
  source.password = std::string(100, 'p');  // one long enough to live on the heap
  PrusaLinkCredentials target;
  // The source has no API key, and its empty one must replace this value too.
  target.api_key = "stale-key";
  target = std::move(source);
  EXPECT_EQ(target.kind, 1);
  EXPECT_EQ(target.username, "maker");
  EXPECT_EQ(target.password, std::string(100, 'p'));
  EXPECT_EQ(target.api_key, "");
  EXPECT_EQ(source.kind, 1);
  EXPECT_TRUE(source.username.empty() && source.password.empty() && source.api_key.empty());

  PrusaLinkCredentials copy(target);
  EXPECT_EQ(copy.password, target.password);
  PrusaLinkCredentials moved(std::move(copy));
  EXPECT_EQ(moved.username, "maker");
  EXPECT_TRUE(copy.username.empty());
}

TEST(HttpPrinterRecords, MovedSecretLeavesNoBytesInTheSource) {
  std::string from = "hunter2";  // short: kept inside the string object itself
  // The pointer stays valid after the move only because the characters lie inside `from`, which is
  // still alive.
  const char* inline_bytes = from.data();
  std::string to;
  tessaline::core::move_secret(to, from);
  EXPECT_EQ(to, "hunter2");
  EXPECT_TRUE(from.empty());
  EXPECT_EQ(std::string(inline_bytes, 7), std::string(7, '\0'));

  std::string replaced = "old-secret";
  const char* old_bytes = replaced.data();
  std::string next = "new";
  tessaline::core::move_secret(replaced, next);
  EXPECT_EQ(replaced, "new");
  // "new" covers bytes 0 to 2 of the ten old ones, leaving bytes 3 to 9 to check.
  EXPECT_EQ(std::string(old_bytes + 3, 7), std::string(7, '\0'));  // the old tail is gone too
}
