/*
 * Polls one printer through its v1 API, or through the older endpoints when v1 is absent, and
 * carries job facts from one sample to the next. poll() wraps poll_once(), which reads the status,
 * drops a stale cache, fetches job details, merges cached data and only then looks for a preview.
 * The finished sample becomes the cache for the next poll, while any failed poll resets the
 * session. generation_ changes on every configure and reset, which lets the job and preview reads
 * notice that their session ended during a request.
 */
#include "platform/printers/prusalink/prusalink_client.h"

#include <utility>
#include <vector>

#include "core/text/secure_wipe.h"
#include "platform/http/prusalink_credential.h"
#include "platform/http/prusalink_origin.h"
#include "platform/printers/prusalink/prusalink_parsers.h"
#include "platform/printers/prusalink/prusalink_preview.h"

namespace tessaline::platform {
namespace {

using core::JobPhase;

constexpr std::size_t max_username_bytes = 64;
constexpr std::size_t max_secret_bytes = 128;

PrusaLinkPollResult failure(PrusaLinkError error) { return {error, std::nullopt}; }

// What a status other than a usable 200 means for a poll.
PrusaLinkError status_error(std::uint32_t status) {
  // Anything not named here, such as a 404 or a redirect, counts as BadResponse.
  if (status == 401 || status == 403) return PrusaLinkError::AuthRejected;
  if (status == 429 || status >= 500) return PrusaLinkError::Busy;
  return PrusaLinkError::BadResponse;
}

bool active(JobPhase phase) {
  return phase == JobPhase::preparing || phase == JobPhase::printing || phase == JobPhase::paused;
}

// A failed job is neither active nor ended: it keeps no preview, and going from failed to printing
// is not by itself taken as a restart.
bool ended(JobPhase phase) { return phase == JobPhase::completed || phase == JobPhase::cancelled; }

// Two samples are of the same job when their job ids are equal, both absent
// counting as equal.
bool same_job(const PrusaLinkSample& a, const PrusaLinkSample& b) { return a.job_id == b.job_id; }

// An empty hook means that previews are always wanted. The hook is asked again at several points
// because its answer may change while a request runs.
bool preview_allowed(const PrusaLinkPreviewWanted& preview_wanted) { return !preview_wanted || preview_wanted(); }

// Only empty fields are filled, so a name in the fresh sample always wins over the cached one.
void merge_names(PrusaLinkSample& sample, const PrusaLinkSample& cached) {
  if (sample.job.name.empty()) sample.job.name = cached.job.name;
  if (sample.job.file_path.empty()) sample.job.file_path = cached.job.file_path;
}

}  // namespace

PrusaLinkClient::PrusaLinkClient(PrusaLinkHttpTransport& transport, PrusaLinkMd5Hook md5, PrusaLinkClock clock,
                                 PrusaLinkCnonceHook cnonce)
    : transport_(transport), md5_(std::move(md5)), clock_(std::move(clock)), cnonce_hook_(std::move(cnonce)) {
  // Kind 1 is username and password, and kind 0 is an API key; configure() refuses any other
  // value.
  credentials_.kind = 1;
}

bool PrusaLinkClient::configure(std::string_view base, PrusaLinkCredentials credentials, std::uint32_t printer_id,
                                bool allow_loopback) {
  // Everything from the previous printer is cleared before the new input is checked, so a refused
  // call leaves origin_ empty and polls end as InvalidRequest.
  origin_.clear();
  credentials_ = PrusaLinkCredentials{};
  credentials_.kind = 1;
  identity_ = PrusaLinkIdentity{};
  api_mode_ = ApiMode::unknown;
  challenge_.reset();
  cnonce_.clear();
  nonce_count_ = 0;
  cached_.reset();
  // Tells a job or preview read still under way that its session is gone.
  ++generation_;
  printer_id_ = printer_id;

  std::optional<std::string> origin = prusalink_origin(base, allow_loopback);
  // All three hooks are required whatever the credential kind, so an API key alone does not make
  // up for a missing one.
  if (!origin || !md5_ || !clock_ || !cnonce_hook_) return false;
  // Only the fields of the chosen kind are checked. The others are wiped, so that an unused secret
  // is not kept along with the used one.
  if (credentials.kind == 1) {
    if (!prusalink_credential_valid(credentials.username, max_username_bytes) ||
        !prusalink_credential_valid(credentials.password, max_secret_bytes)) {
      return false;
    }
    core::wipe_string(credentials.api_key);
  } else if (credentials.kind == 0) {
    if (!prusalink_credential_valid(credentials.api_key, max_secret_bytes)) return false;
    core::wipe_string(credentials.username);
    core::wipe_string(credentials.password);
  } else {
    return false;
  }
  // Assigned only after every check, so a non-empty origin_ implies usable credentials.
  origin_ = std::move(*origin);
  credentials_ = std::move(credentials);
  return true;
}

// Steps 2 to 4 of a poll: the identity once, then a sample from the v1 API
// or, when the printer has none, from the legacy API.
PrusaLinkPollResult PrusaLinkClient::read_status(std::uint64_t deadline_ms, const PrusaLinkCancel& cancel) {
  // Asked once per session: reset_session() clears the identity, so the first poll after a failure
  // asks again.
  if (identity_.api.empty()) {
    const PrusaLinkHttpResponse version = get("/api/version", identity_body_cap, deadline_ms, cancel, {}, 0);
    if (version.error != PrusaLinkError::None) return failure(version.error);
    if (version.http_status != 200) return failure(status_error(version.http_status));
    std::optional<PrusaLinkIdentity> identity = parse_prusalink_identity(version.body);
    if (!identity) return failure(PrusaLinkError::BadResponse);
    identity_ = *identity;
  }

  // Once the legacy API is known, the v1 request is skipped until the session is reset.
  bool legacy = api_mode_ == ApiMode::legacy;
  if (!legacy) {
    const PrusaLinkHttpResponse status = get("/api/v1/status", status_body_cap, deadline_ms, cancel, {}, 0);
    if (status.error != PrusaLinkError::None) return failure(status.error);
    const std::uint32_t code = status.http_status;
    if (code == 200) {
      std::optional<PrusaLinkSample> sample = parse_prusalink_v1_status(status.body, printer_id_, clock_());
      if (!sample) return failure(PrusaLinkError::BadResponse);
      // The mode is settled only by a body that parses. A 200 with an unreadable body fails the
      // poll and does not lead on to the legacy API.
      api_mode_ = ApiMode::v1;
      return {PrusaLinkError::None, std::move(sample)};
    }
    // Only a printer not yet known to speak v1 may turn out to be older firmware.
    if (api_mode_ != ApiMode::unknown || (code != 404 && code != 405 && code != 501)) {
      // On first contact a 404 goes on to the legacy requests below. The same 404 from a printer
      // known to speak v1 is a BadResponse, and a 503 is Busy in either case.
      return failure(status_error(code));
    }
  }

  const PrusaLinkHttpResponse printer = get("/api/printer", status_body_cap, deadline_ms, cancel, {}, 0);
  if (printer.error != PrusaLinkError::None) return failure(printer.error);
  if (printer.http_status != 200) return failure(status_error(printer.http_status));
  const PrusaLinkHttpResponse job = get("/api/job", status_body_cap, deadline_ms, cancel, {}, 0);
  if (job.error != PrusaLinkError::None) return failure(job.error);
  if (job.http_status != 200) return failure(status_error(job.http_status));
  std::optional<PrusaLinkSample> sample =
      parse_prusalink_legacy_status(printer.body, job.body, printer_id_, clock_());
  if (!sample) return failure(PrusaLinkError::BadResponse);
  // Like v1 above, legacy is remembered only after both replies have been parsed into a sample.
  api_mode_ = ApiMode::legacy;
  return {PrusaLinkError::None, std::move(sample)};
}

// The same job id started again, or its elapsed time went backwards: the
// cached sample belongs to an earlier run and must not lend it anything.
void PrusaLinkClient::drop_cache_on_restart(const PrusaLinkSample& sample) {
  if (!cached_ || !same_job(*cached_, sample)) return;
  // Samples without ids count as the same job, so both tests also work for a printer that reports
  // none.
  const bool restarted = ended(cached_->job.phase) && active(sample.job.phase);
  // Going from 3600 seconds to 12 under one id is a new run. Equal times are not, and an unknown
  // time on either side decides nothing.
  const bool rewound = cached_->job.elapsed_known && sample.job.elapsed_known &&
                       sample.job.elapsed_seconds < cached_->job.elapsed_seconds;
  if (restarted || rewound) cached_.reset();
}

// The v1 job details, once per job. Only cancellation and a session reset
// during the request fail the poll; a refused reply is left out.
PrusaLinkError PrusaLinkClient::read_job_details(PrusaLinkSample& sample, std::uint64_t deadline_ms,
                                                 const PrusaLinkCancel& cancel) {
  const std::uint64_t generation = generation_;
  const PrusaLinkHttpResponse job = get("/api/v1/job", status_body_cap, deadline_ms, cancel, {}, 0);
  // The sample was read under the old session and must not be returned or cached under the new
  // one.
  if (generation_ != generation) return PrusaLinkError::TransportFailed;
  if (job.error == PrusaLinkError::Cancelled) return PrusaLinkError::Cancelled;
  // A timeout, another status or an unreadable body is ignored, and the sample stays as the status
  // reply gave it.
  if (job.error == PrusaLinkError::None && job.http_status == 200) (void)apply_prusalink_v1_job(job.body, sample);
  return PrusaLinkError::None;
}

// The job's thumbnail as its preview. A second status read confirms that the
// picture still belongs to the job the sample shows before it is kept.
PrusaLinkError PrusaLinkClient::read_preview(PrusaLinkSample& sample, std::uint64_t deadline_ms,
                                             const PrusaLinkCancel& cancel,
                                             const PrusaLinkPreviewWanted& preview_wanted) {
  const std::optional<std::string> target = prusalink_preview_target(sample.thumbnail_ref, origin_);
  if (!target || !sample.thumbnail_available) return PrusaLinkError::None;
  // With too little time left the picture is skipped, so that the status already read is returned
  // instead of being put at risk.
  if (clock_() + thumbnail_margin_ms >= deadline_ms) return PrusaLinkError::None;

  const std::uint64_t generation = generation_;
  // Ends the requests on cancellation and also as soon as the preview is no longer wanted. It
  // captures by reference and so must not outlive this call.
  const PrusaLinkCancel stop = [&cancel, &preview_wanted] {
    return (cancel && cancel()) || (preview_wanted && !preview_wanted());
  };
  const PrusaLinkHttpResponse picture = get(*target, thumbnail_body_cap, deadline_ms, stop, {}, 0);
  if (picture.error == PrusaLinkError::None && picture.http_status == 200 && prusalink_preview_png(picture.body)) {
    const PrusaLinkHttpResponse status = get("/api/v1/status", status_body_cap, deadline_ms, stop, {}, 0);
    std::optional<PrusaLinkSample> confirmed;
    if (status.error == PrusaLinkError::None && status.http_status == 200) {
      confirmed = parse_prusalink_v1_status(status.body, printer_id_, clock_());
    }
    // If job 7 gave way to job 8 during the download, the confirmed id differs and the picture is
    // dropped. stop() is asked once more because the confirming request took time as well.
    if (generation_ == generation && !stop() && confirmed && same_job(*confirmed, sample)) {
      // The bytes are shared and constant, so copying a sample into the cache does not copy the
      // picture.
      sample.job.preview =
          std::make_shared<const std::vector<std::uint8_t>>(picture.body.begin(), picture.body.end());
    }
  }
  // A failed download or a cancellation is not an error here; poll_once() makes its own check for
  // cancellation before returning.
  if (generation_ != generation) return PrusaLinkError::TransportFailed;
  return PrusaLinkError::None;
}

void PrusaLinkClient::merge_from_cache(PrusaLinkSample& sample, const PrusaLinkPreviewWanted& preview_wanted) const {
  // Job details are not fetched again once a thumbnail is known, so later samples get its
  // reference only from here. This has to happen before read_preview(), which needs both thumbnail
  // fields.
  if (!cached_ || !same_job(*cached_, sample)) return;
  if (sample.thumbnail_ref.empty()) sample.thumbnail_ref = cached_->thumbnail_ref;
  if (cached_->thumbnail_available) sample.thumbnail_available = true;
  if (preview_allowed(preview_wanted)) sample.job.preview = cached_->job.preview;
}

PrusaLinkPollResult PrusaLinkClient::poll_once(std::uint64_t deadline_ms, const PrusaLinkCancel& cancel, bool details,
                                               const PrusaLinkPreviewWanted& preview_wanted) {
  if (origin_.empty()) return failure(PrusaLinkError::InvalidRequest);
  PrusaLinkPollResult result = read_status(deadline_ms, cancel);
  if (!result.sample) return result;
  PrusaLinkSample& sample = *result.sample;

  // Comes before the cache is consulted, so that a restarted job has its details and preview read
  // afresh.
  drop_cache_on_restart(sample);

  // Known means that a thumbnail was found: a job whose details showed none is asked about again
  // on the next poll with details.
  const bool details_known = cached_ && cached_->job_id == sample.job_id && cached_->thumbnail_available;
  if (details && api_mode_ == ApiMode::v1 && sample.job_id && sample.job.phase != JobPhase::idle &&
      !details_known) {
    const PrusaLinkError error = read_job_details(sample, deadline_ms, cancel);
    if (error != PrusaLinkError::None) return failure(error);
  }

  merge_from_cache(sample, preview_wanted);

  // A preview merged from the cache spares the download, so a picture is normally fetched once per
  // job.
  if (details && active(sample.job.phase) && preview_allowed(preview_wanted) && !sample.job.preview) {
    const PrusaLinkError error = read_preview(sample, deadline_ms, cancel, preview_wanted);
    if (error != PrusaLinkError::None) return failure(error);
  }

  if (sample.job_id) sample.job.job_source = std::to_string(*sample.job_id);
  // Covers a wish withdrawn during the requests above, and a cached preview lent to a job that is
  // no longer active.
  if (!active(sample.job.phase) || !preview_allowed(preview_wanted)) sample.job.preview.reset();
  // A cancellation during details or preview would otherwise go unnoticed and the sample would be
  // returned as good.
  if (cancel && cancel()) return failure(PrusaLinkError::Cancelled);
  return result;
}

PrusaLinkPollResult PrusaLinkClient::poll(std::uint64_t deadline_ms, const PrusaLinkCancel& cancel, bool details,
                                          const PrusaLinkPreviewWanted& preview_wanted) {
  // Releases an unwanted picture from the cache at once, whatever the outcome of this poll.
  if (cached_ && !preview_allowed(preview_wanted)) cached_->job.preview.reset();
  PrusaLinkPollResult result = poll_once(deadline_ms, cancel, details, preview_wanted);
  // Origin and credentials survive the reset, so the next poll can start over at /api/version
  // without a new configure().
  if (!result.sample) {
    reset_session();
    return result;
  }

  PrusaLinkSample& sample = *result.sample;
  const JobPhase phase = sample.job.phase;
  if (cached_ && (cached_->job.phase == JobPhase::printing || cached_->job.phase == JobPhase::paused ||
                  ended(cached_->job.phase))) {
    // Stricter than same_job(): both ids must be present. For example, a cached printing job 42
    // followed by a completed sample without an id is not the same, and takes the second branch,
    // which fills in names only.
    const bool same = sample.job_id && cached_->job_id && *sample.job_id == *cached_->job_id;
    if (same && phase != JobPhase::idle) {
      merge_names(sample, *cached_);
      if (!sample.job.preview && active(phase) && preview_allowed(preview_wanted)) {
        sample.job.preview = cached_->job.preview;
      }
      if (sample.thumbnail_ref.empty()) sample.thumbnail_ref = cached_->thumbnail_ref;
      if (cached_->thumbnail_available) sample.thumbnail_available = true;
    } else if (!same && ended(phase) && !sample.job_id) {
      // A job that ended and lost its id on the way keeps the name it had.
      merge_names(sample, *cached_);
    }
  }
  // Stored after merging, so a name or thumbnail reference seen once is passed on from sample to
  // sample.
  cached_ = std::make_unique<PrusaLinkSample>(sample);
  return result;
}

// Forgets what was learned from the printer but not how to reach it. The nonce count goes back to
// zero together with the challenge, since it counts uses of that challenge's nonce.
void PrusaLinkClient::reset_session() {
  cached_.reset();
  identity_ = PrusaLinkIdentity{};
  api_mode_ = ApiMode::unknown;
  challenge_.reset();
  nonce_count_ = 0;
  ++generation_;
}

}  // namespace tessaline::platform
