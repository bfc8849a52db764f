#pragma once
// The trace export thread: pages the current trace session's records out of
// the diagnostic service and writes each whole record as one line, so the
// trace queue drains while the main thread samples printers.
#include <atomic>
#include <cstdint>
#include <exception>
#include <stop_token>
#include <thread>

#include "core/trace/trace_sink.h"
#include "platform/diagnostics/diagnostic_service.h"

namespace desktop {

class TraceExport {
 public:
  static constexpr std::uint64_t page_bytes = 65536;

  // Starts the thread at once; a thread that cannot be made throws. The
  // service and sink must outlive the object.
  TraceExport(tessaline::platform::DiagnosticService& service, tessaline::core::TraceSink& sink,
              std::uint32_t session, int fd);
  // Stops and joins the thread.
  ~TraceExport();
  TraceExport(const TraceExport&) = delete;
  TraceExport& operator=(const TraceExport&) = delete;

  // False once the output failed (or the thread failed); the thread has then ended.
  bool alive() const { return alive_.load(); }
  void stop();
  // After stop: what ended the thread other than the output, or null.
  std::exception_ptr failure() const { return failure_; }

 private:
  void run(const std::stop_token& stop);
  void export_records(const std::stop_token& stop);

  tessaline::platform::DiagnosticService& service_;
  tessaline::core::TraceSink& sink_;
  const std::uint32_t session_;
  const int fd_;
  std::atomic<bool> alive_{true};
  std::exception_ptr failure_;  // written by the thread, read after the join
  std::jthread thread_;         // last: started once everything above is set
};

}  // namespace desktop
