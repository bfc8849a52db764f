#include "desktop/engine/trace_export.h"

#include <chrono>
#include <string>

#include "desktop/lines/fd_write.h"

namespace desktop {

TraceExport::TraceExport(tessaline::platform::DiagnosticService& service,
                         tessaline::core::TraceSink& sink, std::uint32_t session, int fd)
    : service_(service),
      sink_(sink),
      session_(session),
      fd_(fd),
      thread_([this](std::stop_token stop) { run(stop); }) {}

TraceExport::~TraceExport() { stop(); }

void TraceExport::stop() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void TraceExport::run(const std::stop_token& stop) {
  try {
    export_records(stop);
  } catch (...) {
    failure_ = std::current_exception();
    alive_.store(false);
  }
}

void TraceExport::export_records(const std::stop_token& stop) {
  std::string partial;  // a record that arrived in part so far
  std::uint64_t last_token = 0;
  std::uint64_t after = 0;  // the last record written whole; acknowledged on the next read
  while (!stop.stop_requested()) {
    const std::uint64_t token = sink_.current_token();
    if (token != last_token) {
      // A half-read record of an earlier trace session is not finished anywhere.
      partial.clear();
      last_token = token;
      after = 0;
    }
    const tessaline::core::TraceBatch batch =
        service_.events(session_, token, after, partial.size(), page_bytes);
    if (batch.pieces.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    for (const tessaline::core::TraceRecord& piece : batch.pieces) {
      partial += piece.text;
      if (partial.size() < piece.total) continue;
      if (partial.size() == piece.total) {
        partial.push_back('\n');
        if (!write_all(fd_, partial)) {
          alive_.store(false);
          return;
        }
        after = piece.seq;
      }
      // Longer than the record says: not a record; read it again from its start.
      partial.clear();
    }
  }
}

}  // namespace desktop
