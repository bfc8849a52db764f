#pragma once
// The process-wide trace sink: every observation of a printer connection is
// checked, stripped of secrets and identities, turned into one compact JSON
// record and queued (bounded) until the export thread pages it out.
#include <cjson/cJSON.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/trace/trace_rules.h"

namespace tessaline::core {

inline constexpr std::size_t trace_max_records = 128;
inline constexpr std::uint64_t trace_record_budget = 262144;
inline constexpr std::uint64_t trace_record_overhead = 89;  // bytes charged per record
inline constexpr std::uint64_t trace_chunk_max = 32768;
inline constexpr std::uint64_t trace_binary_total_max = 16777216;
inline constexpr std::uint64_t trace_read_max = 65536;

enum class TraceEmitResult : std::uint32_t {
  queued = 0,
  inactive = 1,  // no session, or a binary chunk while media is off; not counted
  full = 2,      // no room in the queue or the byte budget; counted as dropped
  rejected = 3,  // failed a check or its redaction; counted as dropped
};

// What a producer hands in. The texts need only live for the call.
struct TraceEvent {
  std::uint64_t token = 0;
  std::uint64_t time_us = 0;  // engine clock
  std::string_view transport;
  std::string_view direction;
  std::string_view correlation_id;
  std::string_view protocol;
  std::string_view feature;
  std::string_view metadata;  // compact JSON object
  std::string_view payload;   // any JSON value; "null" when there is none
  std::string_view outcome;
  bool complete = false;  // true: the producer saw the whole payload
};

// One piece of binary media, at most trace_chunk_max bytes.
struct TraceBinaryChunk {
  const std::uint8_t* data = nullptr;
  std::uint64_t length = 0;
  std::uint64_t offset = 0;  // position of the piece in the whole object
  std::uint64_t total = 0;   // size of the whole object
  bool final = false;        // this piece ends the object
};

// A queued record, or a piece of one handed out by read.
struct TraceRecord {
  std::uint64_t seq = 0;
  std::string text;             // whole record in the queue, a slice in a batch
  std::uint64_t offset = 0;     // batch: position of the slice in the record
  std::uint64_t total = 0;      // batch: length of the whole record
  std::uint64_t delivered = 0;  // queue: leading bytes already handed out
};

struct TraceBatch {
  std::uint64_t token = 0;
  std::uint64_t dropped = 0;
  std::vector<TraceRecord> pieces;
};

struct TraceContext {
  std::uint64_t token = 0;
  std::string protocol;
  bool media = false;
  TraceRules rules;
};

struct TraceStatus {
  std::uint64_t token = 0;
  std::uint64_t dropped = 0;
  std::uint64_t telemetry_seq = 0;
  std::uint64_t telemetry_time_us = 0;
  bool auth_required = false;
};

class TraceSink {
 public:
  struct Replacement {
    std::string value;
    std::string replacement;
  };

  TraceSink() = default;
  ~TraceSink();
  TraceSink(const TraceSink&) = delete;
  TraceSink& operator=(const TraceSink&) = delete;

  // Starts a session: everything queued or remembered before is discarded.
  // `rules` are those of the connection's printer family (see TraceRules for
  // their lifetime); the default is the common conventions alone.
  bool begin(std::uint64_t token, std::string_view printer_id, std::string_view session_id,
             std::string_view protocol, bool media, const TraceRules& rules = {});
  void stop();
  TraceContext context() const;
  TraceStatus status() const;
  std::uint64_t queued_bytes() const;
  // The session token without the mutex (0 = no session).
  std::uint64_t current_token() const { return token.load(std::memory_order_acquire); }

  bool remember_secret(std::string_view value);
  bool remember_identity(std::string_view value, std::string_view alias);

  TraceEmitResult emit(const TraceEvent& event);
  TraceEmitResult emit_binary(const TraceEvent& event, const TraceBinaryChunk& chunk);

  // Acknowledges every record up to ack (only records handed out whole may be
  // acknowledged), then hands out at most max_bytes (capped at 65536) from
  // offset of the first remaining record onward. A non-zero token that is not
  // the session's yields an empty batch.
  TraceBatch read(std::uint64_t ack, std::uint64_t max_bytes, std::uint64_t token,
                  std::uint64_t offset);

  // Lets the export thread block instead of polling: a count that moves
  // whenever a record is queued or a session begins or stops, and a wait for
  // it to move past `seen`. The wait returns true once it moved, false when
  // `stop` was requested or `timeout` passed first.
  std::uint64_t changes() const;
  bool wait_for_change(std::uint64_t seen, std::stop_token stop,
                       std::chrono::milliseconds timeout) const;

 private:
  TraceEmitResult emit_record(const TraceEvent& event, const TraceBinaryChunk* chunk);
  TraceEmitResult refuse(TraceEmitResult result);
  void note_change();  // with the mutex held
  void clear_replacements();

  // Redaction; all run with the mutex held.
  bool remember(std::string_view value, std::string_view replacement);
  bool collect_url(std::string_view text);
  bool collect(const cJSON* node);
  bool collect_secret(const cJSON* node);
  std::optional<std::string> scrub(std::string_view text, bool identity_context) const;
  bool sanitize(cJSON* node, bool identity_context);
  bool redact_signed_data(cJSON* payload);
  bool identity_key(std::string_view key) const;
  // Visits each valued parameter of the query whose "?" is at `query`.
  template <class Visit>
  bool walk_parameters(std::string_view text, std::size_t query, Visit visit) const;
  std::string next_alias() const;
  std::optional<std::string> scrub_identifier(std::string_view id) const;

  mutable std::mutex mutex;
  mutable std::condition_variable_any changed;  // notified whenever changes_ moves
  std::uint64_t changes_ = 0;
  std::atomic<std::uint64_t> token{0};
  std::string printer_id;
  std::string session_id;
  std::string protocol;
  TraceRules rules;
  std::vector<Replacement> replacements;
  std::unique_ptr<std::deque<TraceRecord>> records;
  std::uint64_t queued_bytes_ = 0;
  std::uint64_t remembered_bytes = 0;
  std::uint64_t last_seq = 0;
  std::uint64_t dropped = 0;
  std::uint64_t last_time_us = 0;
  std::uint64_t delivered_seq = 0;
  std::uint64_t telemetry_seq = 0;
  std::uint64_t telemetry_time_us = 0;
  bool auth_required = false;
  bool media = false;
  // Entries by the first byte of their value, in list order, so the
  // replacement pass compares only entries that can match at a position.
  std::array<std::vector<std::uint8_t>, 256> by_first_byte;
};

// The single process-wide sink.
TraceSink& diagnostic_trace();

// Text identifier of the trace: 1 to 80 ASCII letters, digits, "_" or "-".
bool trace_identifier(std::string_view text);

}  // namespace tessaline::core
