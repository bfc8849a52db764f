/*
 * Each poll turns up to three GET replies into one sample, and its steps depend on what earlier
 * polls left behind. configure() must accept an origin and a key first; poll() then fetches
 * through get(), has reply_error() judge each reply, and hands the bodies to the parsers. Every
 * failure past the configuration check goes through fail(), which drops the identity and the
 * remembered sample together. A good sample passes finish_smoothing() against the previous one, is
 * stored as the next comparison point, and is normalised last.
 */
#include "platform/printers/octoprint/octoprint_client.h"

#include <optional>
#include <utility>

#include "core/model/printer_enums.h"
#include "core/text/secure_wipe.h"
#include "platform/http/prusalink_credential.h"
#include "platform/http/prusalink_origin.h"

namespace tessaline::platform {
namespace {

using tessaline::core::JobPhase;

bool refused(const PrusaLinkHttpResponse& response) {
  return response.http_status == 401 || response.http_status == 403;
}

bool busy(const PrusaLinkHttpResponse& response) {
  return response.http_status == 429 || response.http_status >= 500;
}

// A 200 with a non-plain content encoding is unreadable too, because the body goes to the JSON
// parser as it arrived.
bool readable(const PrusaLinkHttpResponse& response) {
  return response.http_status == 200 && plain_content_encoding(response.content_encoding);
}

// The outcome of one reply: the request's own failure first, then what the
// status says. /api/printer answers 409 while OctoPrint has no printer.
PrusaLinkError reply_error(const PrusaLinkHttpResponse& response, bool conflict_is_offline) {
  // A request that failed by itself is reported as such whatever status it carries. A 409 with
  // conflict_is_offline false passes every status test and ends as BadResponse.
  if (response.error != PrusaLinkError::None) return response.error;
  if (refused(response)) return PrusaLinkError::AuthRejected;
  if (conflict_is_offline && response.http_status == 409) return PrusaLinkError::PrinterOffline;
  if (busy(response)) return PrusaLinkError::Busy;
  if (!readable(response)) return PrusaLinkError::BadResponse;
  return PrusaLinkError::None;
}

}  // namespace

OctoPrintClient::OctoPrintClient(PrusaLinkHttpTransport& transport, HttpClientClock clock)
    : transport_(transport), clock_(std::move(clock)) {}

OctoPrintClient::~OctoPrintClient() { tessaline::core::wipe_string(api_key_); }

bool OctoPrintClient::configure(std::string_view base, std::string api_key, std::uint32_t printer_id,
                                bool allow_loopback) {
  // The old state goes before the new values are checked, so a refused call cannot leave the
  // client polling the previous printer.
  origin_.clear();
  tessaline::core::wipe_string(api_key_);
  identity_ = PrusaLinkIdentity{};
  cached_.reset();
  cached_at_ms_ = 0;

  std::optional<std::string> origin = prusalink_origin(base, allow_loopback);
  const bool key_ok = prusalink_credential_valid(api_key, max_api_key_bytes);
  if (!origin || !key_ok) {
    tessaline::core::wipe_string(api_key);
    return false;
  }
  // Set only once both checks have passed: a non-empty origin_ therefore implies a valid key, and
  // poll() tests nothing else.
  origin_ = std::move(*origin);
  tessaline::core::move_secret(api_key_, api_key);
  printer_id_ = printer_id;
  return true;
}

PrusaLinkHttpResponse OctoPrintClient::get(std::string_view path, std::uint64_t deadline_ms,
                                           const PrusaLinkCancel& cancel) {
  PrusaLinkHttpRequest request;
  request.url = origin_ + std::string(path);
  request.header_name = "X-Api-Key";
  request.header_value = api_key_;
  request.max_bytes = body_cap;
  request.deadline_ms = deadline_ms;
  return client_get(transport_, clock_, std::move(request), cancel);
}

// The next poll starts over with /api/version.
PrusaLinkPollResult OctoPrintClient::fail(PrusaLinkError error) {
  // Dropping the sample also ends finish smoothing: if one poll between printing and idle comes
  // back Busy, the finished file is then reported as idle.
  cached_.reset();
  identity_ = PrusaLinkIdentity{};
  cached_at_ms_ = 0;
  PrusaLinkPollResult result;
  result.error = error;
  return result;
}

// An operational printer still showing the file that was printing (or had
// completed) moments ago, at 100 %, has finished it rather than idled.
void OctoPrintClient::finish_smoothing(PrusaLinkSample& sample, std::uint64_t now) const {
  // The test for now < cached_at_ms_ keeps the unsigned subtraction from wrapping. With a sample
  // cached at 1000, a poll at 21000 still counts and one at 21001 does not. Since poll() caches
  // the smoothed sample with a new time, the window restarts with each poll rather than running
  // from the end of the print.
  if (!cached_ || now < cached_at_ms_ || now - cached_at_ms_ > finish_window_ms) return;
  tessaline::core::JobState& job = sample.job;
  const tessaline::core::JobState& before = cached_->job;
  // An empty path is turned away first, as two samples without a file would otherwise compare
  // equal.
  if (job.phase != JobPhase::idle || job.file_path.empty() || job.file_path != before.file_path) return;
  if (!job.progress_known || job.progress_percent != 100.0f) return;
  const bool was_finishing =
      before.phase == JobPhase::completed || (before.phase == JobPhase::printing && before.progress_known);
  if (!was_finishing) return;
  job.phase = JobPhase::completed;
  job.remaining_seconds = 0;
  job.remaining_known = true;
}

PrusaLinkPollResult OctoPrintClient::poll(std::uint64_t deadline_ms, const PrusaLinkCancel& cancel) {
  if (origin_.empty()) {
    PrusaLinkPollResult result;
    result.error = PrusaLinkError::InvalidRequest;
    return result;
  }

  // A successful octoprint_identity() always fills in the model, so an empty one means that the
  // server has not been identified since configure() or the last failure.
  if (identity_.model.empty()) {
    const PrusaLinkHttpResponse version = get("/api/version", deadline_ms, cancel);
    if (const PrusaLinkError error = reply_error(version, false); error != PrusaLinkError::None) return fail(error);
    if (!octoprint_identity(version.body, &identity_)) return fail(PrusaLinkError::BadResponse);
  }

  const PrusaLinkHttpResponse printer = get("/api/printer", deadline_ms, cancel);
  if (const PrusaLinkError error = reply_error(printer, true); error != PrusaLinkError::None) return fail(error);
  const PrusaLinkHttpResponse job = get("/api/job", deadline_ms, cancel);
  if (const PrusaLinkError error = reply_error(job, false); error != PrusaLinkError::None) return fail(error);
  // Catches a cancellation or a passed deadline that came in with the last reply, before anything
  // is cached.
  if (const std::optional<PrusaLinkError> stopped = poll_stopped(cancel, clock_, deadline_ms)) {
    return fail(*stopped);
  }

  const std::uint64_t now = clock_();
  std::optional<PrusaLinkSample> sample = parse_octoprint_status(printer.body, job.body, printer_id_, now);
  if (!sample) return fail(PrusaLinkError::BadResponse);
  if (sample->connection != tessaline::core::ConnectionState::online) return fail(PrusaLinkError::PrinterOffline);
  // Must run before normalize(), as it compares the raw file path and progress of an idle sample.
  finish_smoothing(*sample, now);

  cached_ = std::make_unique<PrusaLinkSample>(*sample);
  cached_at_ms_ = now;
  sample->job.normalize();
  PrusaLinkPollResult result;
  result.sample = std::move(sample);
  return result;
}

}  // namespace tessaline::platform
