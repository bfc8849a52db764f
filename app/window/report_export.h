#pragma once
// The report export: the page assembles the scan's report archive (a zip)
// and the app brings it out of the page, in Base64 chunks it pulls one at a
// time, to save it where the user chooses or to upload it to the cloud for
// the signed-in account the page shows. The page learns the outcome from one
// "action" message; a failure is told by the page bridge ("actionError").
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/cloud/cloud_account.h"
#include "app/controller/page_operation.h"
#include "app/controller/scanner_controller.h"
#include "app/message/message.h"
#include "app/window/window_side.h"

namespace app {

inline constexpr std::uint64_t min_report_bytes = 22;  // an empty zip
inline constexpr std::uint64_t max_report_bytes = 134217728;
inline constexpr unsigned max_report_part = 64000;
// One chunk: 65,536 Base64 characters at most.
inline constexpr std::uint64_t report_chunk_bytes = 49152;

struct ReportFields {
  std::uint64_t length = 0;
  unsigned part = 0;
  std::string scan_id;
};

// "length" (22 to 134,217,728), "part" (1 to 64,000), both integer numbers,
// and "scanId" ("desktop-" and a lower-case canonical UUID), checked in
// that order; nothing when one fails.
std::optional<ReportFields> report_fields(const Message& message);

// "tessaline-" scanId "-part-" part ".zip".
std::string report_file_name(const ReportFields& fields);

class ReportExport : public std::enable_shared_from_this<ReportExport> {
 public:
  // Runs the export of one "save" or "upload" message ("upload" uploads,
  // any other type saves). done gets true when the page was told the
  // outcome, false when the export failed.
  static void start(const std::shared_ptr<ScannerController>& controller, const std::shared_ptr<WindowSide>& side,
                    std::string_view type, Message message, std::shared_ptr<const PageOperation> operation,
                    std::function<void(bool)> done);

 private:
  ReportExport(const std::shared_ptr<ScannerController>& controller, const std::shared_ptr<WindowSide>& side,
               bool upload, Message message, std::shared_ptr<const PageOperation> operation,
               std::function<void(bool)> done);

  void run();
  void verified(CloudAccount::Status status);
  void chosen(std::optional<std::string> path);
  void read_next();
  void take_chunk(std::optional<std::string> answer, std::uint64_t count);
  void deliver();
  void finish(bool told);
  void tell(Message message);

  const std::weak_ptr<ScannerController> controller_;
  const std::weak_ptr<WindowSide> side_;
  const bool upload_;
  const Message message_;
  const std::shared_ptr<const PageOperation> operation_;
  std::function<void(bool)> done_;

  ReportFields fields_;
  std::string file_name_;
  std::string path_;
  std::optional<CloudAccount::Session> session_;
  std::string archive_;
};

}  // namespace app
