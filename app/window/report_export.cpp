/*
 * Runs one export as a chain of steps: run checks the message, then either the cloud confirms the
 * session or the user picks a path, read_next and take_chunk alternate until the archive is
 * complete, and deliver writes or uploads it. A step either starts the next one or ends in finish.
 * The pending callback owns the export, while the controller and the window side are held weakly
 * and locked again where they are needed, so the export fails if one of them has gone.
 */
#include "app/window/report_export.h"

#include <cmath>

#include "app/window/base64_text.h"

namespace app {
namespace {

constexpr std::string_view scan_id_prefix = "desktop-";
constexpr std::size_t uuid_length = 36;

// A whole number within [low, high]; nothing for any other member.
std::optional<std::uint64_t> whole_number(const cJSON* node, std::uint64_t low, std::uint64_t high) {
  // The checks come before the cast, because converting a NaN or an out-of-range double to an
  // integer is undefined. With a low bound of 22, 22.0 passes and 22.5 fails the floor test. A
  // null node is no number to cJSON and is refused too.
  if (!cJSON_IsNumber(node) || !std::isfinite(node->valuedouble)) return std::nullopt;
  const double value = node->valuedouble;
  if (value != std::floor(value) || value < static_cast<double>(low) || value > static_cast<double>(high)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(value);
}

// A UUID as its canonical lower-case text: 8-4-4-4-12 digits 0-9 and a-f.
bool canonical_uuid(std::string_view text) {
  if (text.size() != uuid_length) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The groups 8-4-4-4-12 put the dashes at 8, 13, 18 and 23, and 32 digits with 4 dashes make
    // the length of 36.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<ReportFields> report_fields(const Message& message) {
  ReportFields fields;
  const std::optional<std::uint64_t> length = whole_number(message.member("length"), min_report_bytes, max_report_bytes);
  if (!length) return std::nullopt;
  const std::optional<std::uint64_t> part = whole_number(message.member("part"), 1, max_report_part);
  if (!part) return std::nullopt;
  const char* scan_id = message.text("scanId");
  if (scan_id == nullptr) return std::nullopt;
  const std::string_view id(scan_id);
  // The prefix is compared first, so the second substr starts inside the text and cannot throw.
  // The id becomes part of a file name; after this check it holds only lower-case letters, digits
  // and dashes, so no path separator can get in.
  if (id.substr(0, scan_id_prefix.size()) != scan_id_prefix || !canonical_uuid(id.substr(scan_id_prefix.size()))) {
    return std::nullopt;
  }
  fields.length = *length;
  fields.part = static_cast<unsigned>(*part);
  fields.scan_id = std::string(id);
  return fields;
}

std::string report_file_name(const ReportFields& fields) {
  return "tessaline-" + fields.scan_id + "-part-" + std::to_string(fields.part) + ".zip";
}

void ReportExport::start(const std::shared_ptr<ScannerController>& controller, const std::shared_ptr<WindowSide>& side,
                         std::string_view type, Message message, std::shared_ptr<const PageOperation> operation,
                         std::function<void(bool)> done) {
  // This local pointer ends with the call. After that the export lives only through the copies of
  // shared_from_this in its callbacks, and an export that fails at once is destroyed here.
  std::shared_ptr<ReportExport> report(
      new ReportExport(controller, side, type == "upload", std::move(message), std::move(operation), std::move(done)));
  report->run();
}

ReportExport::ReportExport(const std::shared_ptr<ScannerController>& controller,
                           const std::shared_ptr<WindowSide>& side, bool upload, Message message,
                           std::shared_ptr<const PageOperation> operation, std::function<void(bool)> done)
    : controller_(controller),
      side_(side),
      upload_(upload),
      message_(std::move(message)),
      operation_(std::move(operation)),
      done_(std::move(done)) {}

void ReportExport::run() {
  const std::optional<ReportFields> fields = report_fields(message_);
  const auto controller = controller_.lock();
  const auto side = side_.lock();
  if (!fields || !controller || !side) return finish(false);
  fields_ = *fields;
  file_name_ = report_file_name(fields_);
  if (upload_) {
    controller->cloud()->verify(
        [self = shared_from_this()](CloudAccount::Status status) { self->verified(std::move(status)); });
  } else {
    side->ask_save_path(file_name_,
                        [self = shared_from_this()](std::optional<std::string> path) { self->chosen(std::move(path)); });
  }
}

void ReportExport::verified(CloudAccount::Status status) {
  const auto controller = controller_.lock();
  if (!controller) return finish(false);
  // The page is shown the fresh state even when the upload is then refused.
  controller->showSession(status);
  const char* account = message_.text("account");
  // The account named in the message must be exactly the email of the session just confirmed. A
  // message without an account, or one written before the user changed accounts, fails here with
  // no chunk read.
  if (!status.session || account == nullptr || status.session->email != account) return finish(false);
  session_ = std::move(status.session);
  read_next();
}

void ReportExport::chosen(std::optional<std::string> path) {
  if (!path) {
    // Dismissing the sheet is an outcome, not a failure: the page gets an empty status and done
    // gets true.
    tell(std::move(Message::of_type("action").with_text("status", "")));
    return finish(true);
  }
  path_ = std::move(*path);
  read_next();
}

void ReportExport::read_next() {
  // take_chunk adds exactly what was asked for, so the size meets the length without passing it. A
  // length of 100,000 is read as 49,152 bytes at offset 0, 49,152 at 49,152 and 1,696 at 98,304.
  if (archive_.size() >= fields_.length) return deliver();
  const auto controller = controller_.lock();
  const auto side = side_.lock();
  // Tested again before each chunk, so closing or cancelling stops the export between two reads.
  if (!controller || !side || controller->closing() || operation_->cancelled()) return finish(false);
  // The page may not leave home while it hands the archive over.
  if (side->page_url() != controller->home()) return finish(false);
  // Reserved once, at the first chunk, so that appending does not reallocate. The length was
  // limited to max_report_bytes by report_fields, which bounds this allocation.
  if (archive_.capacity() < fields_.length) archive_.reserve(fields_.length);
  const std::uint64_t offset = archive_.size();
  const std::uint64_t count = std::min(fields_.length - offset, report_chunk_bytes);
  side->read_archive_chunk(offset, count, [self = shared_from_this(), count](std::optional<std::string> answer) {
    self->take_chunk(std::move(answer), count);
  });
}

void ReportExport::take_chunk(std::optional<std::string> answer, std::uint64_t count) {
  if (!answer) return finish(false);
  const std::optional<std::string> bytes = base64_decode_strict(*answer);
  // A short answer would shift the offsets of the chunks after it. As count is at least 1 here, an
  // accepted chunk always brings the archive nearer its end, so the loop cannot stall on empty
  // answers.
  if (!bytes || bytes->size() != count) return finish(false);
  archive_ += *bytes;
  read_next();
}

void ReportExport::deliver() {
  const auto controller = controller_.lock();
  const auto side = side_.lock();
  if (!controller || !side) return finish(false);
  if (!upload_) {
    if (!side->write_file_atomically(path_, archive_)) return finish(false);
    tell(std::move(Message::of_type("action").with_text("status", "saved")));
    return finish(true);
  }
  // Moved into shared ownership rather than copied, as the archive can be large; archive_ must not
  // be read after this. session_ is set on this path, since an upload gets here only through
  // verified.
  auto zip = std::make_shared<const std::string>(std::move(archive_));
  controller->cloud()->upload(std::move(zip), file_name_, *session_,
                              [self = shared_from_this()](std::optional<std::string> receipt) {
                                if (!receipt) return self->finish(false);
                                self->tell(std::move(Message::of_type("action")
                                                         .with_text("status", "uploaded")
                                                         .with_text("receipt", *receipt)));
                                self->finish(true);
                              });
}

void ReportExport::tell(Message message) {
  if (const auto controller = controller_.lock()) controller->post(message);
}

void ReportExport::finish(bool told) {
  // Called once: the export's last step.
  if (!done_) return;
  // done_ is cleared before the call, so a finish reached again from inside done returns at the
  // guard. A moved-from std::function has an unspecified value, hence the explicit nullptr.
  std::function<void(bool)> done = std::move(done_);
  done_ = nullptr;
  session_.reset();
  done(told);
}

}  // namespace app
