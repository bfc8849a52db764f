/*
 * Polls one TinyMaker resin printer over HTTP and turns each status reply into a sample.
 * configure() has to accept an origin before poll() does anything. A poll identifies the printer
 * if that has not happened yet, may fetch the print settings, then reads the status and builds the
 * job from it. The last sample is kept and passed to the next build, so it has to be dropped when
 * the printer restarts or the sample is too old. A failed settings request does not fail the poll,
 * while a failed version or status request does.
 */
#include "platform/printers/tinymaker/tinymaker_client.h"

#include <algorithm>
#include <utility>

#include "core/model/printer_enums.h"
#include "platform/json/json_read.h"
#include "platform/http/prusalink_origin.h"
#include "platform/printers/tinymaker/tinymaker_status.h"

namespace tessaline::platform {
namespace {

using tessaline::core::JobPhase;

PrusaLinkPollResult failed(PrusaLinkError error) {
  PrusaLinkPollResult result;
  result.error = error;
  return result;
}

// The outcome of a reply the client reads: the transport's when it failed,
// BadResponse for any status but 200 or an encoded body.
PrusaLinkError response_error(const PrusaLinkHttpResponse& response) {
  if (response.error != PrusaLinkError::None) return response.error;
  if (response.http_status != 200 || !plain_content_encoding(response.content_encoding)) {
    return PrusaLinkError::BadResponse;
  }
  return PrusaLinkError::None;
}

}  // namespace

// The text and api values must match exactly, so an api of "0.2" is refused. The server may be any
// non-empty text.
bool tinymaker_identity(std::string_view body) {
  const bounded_json::Tree root = parse_tinymaker_reply(body);
  if (!root) return false;
  const auto server = present_text(member(root.get(), "server"), 128);
  return present_text(member(root.get(), "text"), 128) == "Prusa SLA (TinyMaker)" &&
         present_text(member(root.get(), "api"), 128) == "0.1" && server && !server->empty();
}

TinyMakerClient::TinyMakerClient(PrusaLinkHttpTransport& transport, HttpClientClock clock)
    : transport_(transport), clock_(std::move(clock)) {}

// Everything held about the previous printer is cleared before the new base is checked, so a
// refused base leaves the client without an origin and poll() answers InvalidRequest.
bool TinyMakerClient::configure(std::string_view base, std::uint32_t printer_id, bool allow_loopback) {
  origin_.clear();
  identity_ = PrusaLinkIdentity{};
  cached_.reset();
  cached_at_ms_ = 0;
  uptime_s_.reset();
  print_settings_.reset();
  next_config_ms_ = 0;

  std::optional<std::string> origin = prusalink_origin(base, allow_loopback);
  // The firmware speaks plain HTTP only; a secure origin could never be polled.
  if (!origin || !origin->starts_with("http://")) return false;
  origin_ = std::move(*origin);
  printer_id_ = printer_id;
  return true;
}

bool TinyMakerClient::identify(std::string_view body) {
  if (!tinymaker_identity(body)) return false;
  identity_.model = "TinyMaker";
  identity_.api = "0.1";
  return true;
}

PrusaLinkHttpRequest TinyMakerClient::request_for(std::string_view path, std::uint64_t deadline_ms) const {
  PrusaLinkHttpRequest request;
  request.url = origin_ + std::string(path);
  request.max_bytes = body_cap;
  request.deadline_ms = deadline_ms;
  return request;
}

// Settings are asked for while the last sample shows a print with layers
// and none are held yet, at most once per retry interval.
bool TinyMakerClient::wants_print_settings(std::uint64_t now, std::uint64_t deadline_ms,
                                           const PrusaLinkCancel& cancel) const {
  if (!cached_ || cached_->job.total_layers == 0 || print_settings_) return false;
  const JobPhase phase = cached_->job.phase;
  if (phase != JobPhase::preparing && phase != JobPhase::printing && phase != JobPhase::paused) return false;
  if (now < next_config_ms_ || now >= deadline_ms) return false;
  // The cancel callback may be empty, so it is tested before it is called.
  return !(cancel && cancel());
}

// Failures are quiet: the poll goes on and the next try waits its turn.
void TinyMakerClient::fetch_print_settings(std::uint64_t deadline_ms, const PrusaLinkCancel& cancel) {
  const std::uint64_t now = clock_();
  // Set before the request, so a failed try also waits out the interval.
  next_config_ms_ = now + config_retry_ms;
  const PrusaLinkHttpResponse response =
      transport_.get(request_for("/api/config", std::min(now + config_deadline_ms, deadline_ms)), cancel);
  if (response_error(response) != PrusaLinkError::None) return;
  const bounded_json::Tree root = parse_tinymaker_reply(response.body);
  if (root) print_settings_ = tinymaker_print_settings(root.get());
}

// Clearing the retry time as well lets the next print ask for its settings without waiting.
void TinyMakerClient::forget_print_settings() {
  print_settings_.reset();
  next_config_ms_ = 0;
}

PrusaLinkPollResult TinyMakerClient::poll(std::uint64_t deadline_ms, const PrusaLinkCancel& cancel) {
  if (origin_.empty()) return failed(PrusaLinkError::InvalidRequest);

  // The model is set only by a successful identify(), so the version is asked for again on each
  // poll until one succeeds.
  if (identity_.model.empty()) {
    const PrusaLinkHttpResponse version =
        client_get(transport_, clock_, request_for("/api/version", deadline_ms), cancel);
    // A transport error is passed on as it is; a reply that arrived but does not fit becomes
    // BadResponse.
    if (version.error != PrusaLinkError::None) return failed(version.error);
    if (response_error(version) != PrusaLinkError::None || !identify(version.body)) {
      return failed(PrusaLinkError::BadResponse);
    }
  }

  // Decided from the previous sample, so the first poll after configure() never asks for settings.
  if (wants_print_settings(clock_(), deadline_ms, cancel)) fetch_print_settings(deadline_ms, cancel);

  const PrusaLinkHttpResponse reply =
      client_get(transport_, clock_, request_for("/api/status", deadline_ms), cancel);
  if (const PrusaLinkError error = response_error(reply); error != PrusaLinkError::None) return failed(error);
  // The request may have used up the time or been cancelled meanwhile, so this is checked before
  // the body is parsed.
  if (const std::optional<PrusaLinkError> stopped = poll_stopped(cancel, clock_, deadline_ms)) {
    return failed(*stopped);
  }
  const bounded_json::Tree status = parse_tinymaker_reply(reply.body);
  if (!status || !tinymaker_status_valid(status.get())) return failed(PrusaLinkError::BadResponse);

  // A printer that restarted, or a sample too old to follow, starts afresh.
  const std::uint64_t now = clock_();
  const std::optional<std::uint32_t> uptime = whole_number_up_to(member(status.get(), "uptimeSecs"), 4294967295U);
  // An uptime of 120 after one of 5000 means a restart. Both values are needed, so a reply without
  // an uptime cannot show one.
  const bool restarted = uptime_s_ && uptime && *uptime < *uptime_s_;
  // A clock that has gone backwards also makes the sample stale.
  const bool stale = cached_ && (now < cached_at_ms_ || now - cached_at_ms_ > cache_lifetime_ms);
  if (restarted || stale) {
    // Has to happen before the job is built below, or the new job would continue from the old one.
    cached_.reset();
    forget_print_settings();
  }
  uptime_s_ = uptime;
  cached_at_ms_ = now;
  identity_.firmware = present_text(member(status.get(), "firmwareVersion"), 64).value_or(std::string());

  const tessaline::core::ResinPrintSettings* settings = print_settings_ ? &*print_settings_ : nullptr;
  TinyMakerJob built = tinymaker_job_state(status.get(), cached_ ? &cached_->job : nullptr, settings, uptime, now);
  // Checked only after the build, since it is the build that tells whether the same print goes on.
  if (!built.print_continues) forget_print_settings();

  PrusaLinkSample sample;
  sample.printer_id = printer_id_;
  sample.connection = tessaline::core::ConnectionState::online;
  sample.updated_at_ms = now;
  sample.job = std::move(built.job);
  // Normalized before it is cached, so the next build starts from the same job the caller
  // received.
  sample.job.normalize();
  // The cache takes a copy, because the sample itself is moved into the result below.
  cached_ = std::make_unique<PrusaLinkSample>(sample);

  PrusaLinkPollResult result;
  result.sample = std::move(sample);
  return result;
}

}  // namespace tessaline::platform
