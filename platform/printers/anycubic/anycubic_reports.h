#pragma once
// The MQTT reports of one Anycubic printer folded into one job state. The
// printer reports each aspect of its state (temperatures, fan, job, light,
// camera, material boxes) on its own topic and at its own pace, so every part
// keeps when it was last confirmed and ages out on its own. A report is
// checked whole before any of it is applied: one bad value rejects the whole
// message and leaves the reducer as it was. Reads no clock: the caller passes
// engine milliseconds.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/model/job_state.h"
#include "platform/printers/anycubic/anycubic_bootstrap.h"

namespace tessaline::platform::anycubic {

// Report types, indexed as the time slots are.
enum class Report : std::uint8_t {
  info = 0,
  tempature = 1,
  print = 2,
  fan = 3,
  light = 4,
  peripherie = 5,
  multi_color_box = 6,
  video = 7,
};

// A part of the state that is older than this when a snapshot is taken is
// no longer shown.
inline constexpr std::uint64_t report_max_age_ms = 120000;
inline constexpr std::size_t max_material_slots = 16;

class Reports {
 public:
  // Slots 0..7: last payload timestamp per report type; 8..15: last receive
  // time per type; 16 fan, 17 materials, 18 light, 19 print part (receive
  // times); 20 print part payload timestamp; 21..25 receive times of nozzle
  // current, nozzle target, bed current, bed target, chamber current.
  static constexpr std::size_t slot_count = 26;

  // One message on `topic` received at `now`. True when a report other than
  // video was accepted and applied; false when it was rejected, carried
  // nothing applicable, or was a video report (which only sets the capture
  // flags). The topic must name the identity's model, the credentials'
  // device id and the payload's own type.
  bool consume(std::string_view topic, std::string_view payload, const Identity& identity,
               const Credentials& credentials, std::uint64_t now);

  // The job state with every part the printer has not confirmed within
  // report_max_age_ms of `now` cleared. The camera is never aged.
  core::JobState snapshot(std::uint64_t now) const;

  // Back to the start, except the job counter: a new job still takes the
  // next number.
  void clear();

  const core::JobState& job() const { return job_; }
  const std::string& camera_url() const { return camera_url_; }
  bool video_reported() const { return video_reported_; }
  bool capture_started() const { return capture_started_; }
  bool print_seen() const { return print_seen_; }
  std::uint32_t job_counter() const { return job_counter_; }
  const std::array<std::uint64_t, slot_count>& times() const { return times_; }

 private:
  core::JobState job_;
  std::string camera_url_;
  bool video_reported_ = false;
  bool capture_started_ = false;
  std::array<std::uint64_t, slot_count> times_{};
  bool print_seen_ = false;
  std::uint32_t job_counter_ = 0;
};

}  // namespace tessaline::platform::anycubic
