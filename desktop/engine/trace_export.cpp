#include "desktop/engine/trace_export.h"

#include <chrono>
#include <string>

#include "desktop/lines/fd_write.h"

namespace desktop {
namespace {

// Nothing to write: the thread sleeps until the sink queues a record, a trace
// session begins or stops, or the run ends. The bound only limits the cost
// of a wake-up that never comes.
constexpr auto idle_wait = std::chrono::milliseconds(1000);
// The sink already holds a new trace session that the service has not
// published yet (it does so at the end of its tick, within one loop period):
// its records may be waiting, so look again soon.
constexpr auto publish_wait = std::chrono::milliseconds(5);

}  // namespace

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
    // Read before the records, so a record queued after this read still
    // ends the wait below.
    const std::uint64_t seen = sink_.changes();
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
      // The service answers with token 0 for a trace session it does not publish.
      const bool unpublished = token != 0 && batch.token == 0;
      sink_.wait_for_change(seen, stop, unpublished ? publish_wait : idle_wait);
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
