// The preview of a running resin job: the task's thumbnail, which the printer
// keeps as a BMP file on its web server, downloaded once per task, checked to
// be a small, decodable and not nearly black picture, and attached to every
// snapshot of that task.
#include <memory>

#include "desktop/clock/engine_clock.h"
#include "desktop/net/http/http.h"
#include "desktop/printers/sdcp/sdcp_session_impl.h"
#include "platform/printers/sdcp/preview_bmp.h"
#include "platform/printers/sdcp/sdcp_identity.h"

namespace desktop {
namespace {

constexpr std::uint64_t max_preview_file_bytes = 1048576;
constexpr std::size_t max_sample_bytes = 16384;
constexpr std::uint32_t max_sample_edge = 64;
constexpr std::string_view history_image_path = "/media/emmc0/history_image/";
constexpr std::string_view thumbnail_metadata = R"({"codec":"bmp","framing":"file","source":"history_image"})";

bool job_running(tessaline::core::JobPhase phase) {
  using tessaline::core::JobPhase;
  return phase == JobPhase::preparing || phase == JobPhase::printing || phase == JobPhase::paused;
}

}  // namespace

void SdcpSession::Impl::attach_preview(tessaline::core::PrinterSnapshot& snapshot, std::uint64_t deadline_ms) {
  const std::string task = uniformation ? uniformation->task_id() : std::string();
  const bool wanted = media && uniformation && uniformation->supports_resin_extensions(now_ms()) &&
                      job_running(snapshot.job.phase) && tessaline::platform::uniformation_valid_task_id(task) &&
                      snapshot.job.job_source == task;
  if (!wanted) {
    preview_task.clear();
    preview.reset();
    return;
  }
  if (preview_task == task) {
    snapshot.job.preview = preview;  // empty when the task's download was refused
    return;
  }
  // A new task: asked for once, shown from the next poll on.
  preview_task = task;
  preview.reset();

  tessaline::platform::PrusaLinkHttpRequest request;
  request.url = endpoint.origin() + std::string(history_image_path) + task + ".bmp";
  request.max_bytes = max_preview_file_bytes;
  request.deadline_ms = deadline_ms;
  Http http(endpoint);
  const tessaline::platform::PrusaLinkHttpResponse response =
      http.get(request, [deadline_ms] { return now_ms() >= deadline_ms; });
  if (response.error != tessaline::platform::PrusaLinkError::None || response.http_status != 200 ||
      now_ms() >= deadline_ms) {
    return;
  }

  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(response.body.begin(), response.body.end());
  std::vector<std::uint8_t> pixels;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  if (!tessaline::platform::decode_bounded_preview_bmp(*bytes, pixels, width, height, max_sample_bytes,
                                                       max_sample_edge) ||
      pixels.size() < 4) {
    return;
  }
  // A black frame is what these printers serve before a task has a picture.
  if (tessaline::platform::preview_looks_dark(pixels, width, height)) return;
  // A reply typed as an image was recorded as media by the transport already.
  if (response.content_type.rfind("image/", 0) != 0) {
    trace.media("http", "thumbnail", response.body, thumbnail_metadata, true);
  }
  preview = std::move(bytes);
}

}  // namespace desktop
