/*
 * Turns printer events into JSON records in a bounded memory queue and pages them out to a reader.
 * begin opens a session under a non-zero token; both emit calls go through emit_record, which
 * checks an event, gathers its sensitive values, rewrites the texts and only then serialises and
 * queues the result. read frees what the reader acknowledges and hands out slices of the rest. One
 * mutex guards the shared state, while the atomic token lets producers leave early without locking
 * when no session runs. Records stay queued until acknowledged, so a lost batch can be read again.
 */
#include "core/trace/trace_sink.h"

#include "core/text/secure_wipe.h"
#include "core/json/trace_json.h"

#include <openssl/evp.h>

#include <algorithm>

namespace tessaline::core {
namespace {

// The shorter protocol limit applies to the session's protocol in begin; an event's own protocol
// is held to id_max.
constexpr std::size_t id_max = 80;
constexpr std::size_t protocol_max = 31;

// EVP_EncodeBlock writes a closing NUL beyond the count it returns, hence the extra byte, which
// the resize drops: 4 bytes of data reserve 9, and 8 remain. The cast to int fits because
// chunk_fits has limited the length to trace_chunk_max.
std::string base64(const std::uint8_t* data, std::uint64_t length) {
  if (length == 0) return {};
  std::string out(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data,
                                      static_cast<int>(length));
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

// Adds a member after the others; a member of the same name that the producer
// already wrote is replaced, so the record never carries a name twice.
bool put_last(cJSON* object, const char* name, cJSON* value) {
  // A null value means cJSON could not allocate it; leaving here keeps the member that is already
  // there.
  if (value == nullptr) return false;
  cJSON_DeleteItemFromObjectCaseSensitive(object, name);
  return cJSON_AddItemToObject(object, name, value) != 0;
}

bool add_string(cJSON* object, const char* name, const std::string& value) {
  return cJSON_AddStringToObject(object, name, value.c_str()) != nullptr;
}

// cJSON copies the text it is given, so the temporary string may end with the call.
bool add_text(cJSON* object, const char* name, std::string_view value) {
  return add_string(object, name, std::string(value));
}

// cJSON keeps numbers as doubles, so values are exact up to 2^53.
bool add_number(cJSON* object, const char* name, std::uint64_t value) {
  return cJSON_AddNumberToObject(object, name, static_cast<double>(value)) != nullptr;
}

// The offset is compared with the total before the subtraction, which therefore cannot wrap. With
// total 40000, a final piece at offset 32768 must have length 7232. An empty piece may come
// without data.
bool chunk_fits(const TraceBinaryChunk& chunk) {
  if (chunk.length > trace_chunk_max || chunk.total > trace_binary_total_max) return false;
  if (chunk.offset > chunk.total || chunk.length > chunk.total - chunk.offset) return false;
  if (chunk.final && chunk.offset + chunk.length != chunk.total) return false;
  return chunk.length == 0 || chunk.data != nullptr;
}

bool media_feature(std::string_view feature) {
  return feature == "thumbnail" || feature == "camera" || feature == "layers";
}

}  // namespace

bool trace_identifier(std::string_view text) {
  if (text.empty() || text.size() > id_max) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// Built on the first call; the language makes that initialisation safe when several threads arrive
// together.
TraceSink& diagnostic_trace() {
  static TraceSink sink;
  return sink;
}

TraceSink::~TraceSink() { clear_replacements(); }

void TraceSink::clear_replacements() {
  // The list holds the connection's credentials: wipe them, not just free them.
  for (Replacement& entry : replacements) {
    wipe_string(entry.value);
    wipe_string(entry.replacement);
  }
  replacements.clear();
  // The buckets refer to entries of the list just emptied, so both must be cleared together.
  for (auto& bucket : by_first_byte) bucket.clear();
  remembered_bytes = 0;
}

bool TraceSink::begin(std::uint64_t new_token, std::string_view new_printer_id,
                      std::string_view new_session_id, std::string_view new_protocol,
                      bool new_media, const TraceRules& new_rules) {
  // Checked before anything is touched, so a refused begin leaves the running session as it was.
  // Token 0 is refused because it stands for no session.
  if (new_token == 0 || !trace_identifier(new_printer_id) || !trace_identifier(new_session_id) ||
      !trace_identifier(new_protocol) || new_protocol.size() > protocol_max) {
    return false;
  }
  std::lock_guard lock(mutex);
  // The token stays 0 while the state is replaced, so a lock-free current_token never announces a
  // half-built session; the new token is stored last.
  token.store(0);
  records = std::make_unique<std::deque<TraceRecord>>();
  clear_replacements();
  queued_bytes_ = 0;
  last_seq = 0;
  dropped = 0;
  last_time_us = 0;
  delivered_seq = 0;
  telemetry_seq = 0;
  telemetry_time_us = 0;
  auth_required = false;
  media = new_media;
  protocol.assign(new_protocol);
  rules = new_rules;
  printer_id.assign(new_printer_id);
  session_id.assign(new_session_id);
  token.store(new_token);
  note_change();
  return true;
}

void TraceSink::stop() {
  // Cleared before waiting for the mutex, so new events are turned away at once. An emit already
  // past its token check may still queue a record, which the reset below discards.
  token.store(0);
  std::lock_guard lock(mutex);
  records.reset();
  clear_replacements();
  queued_bytes_ = 0;
  note_change();
}

TraceContext TraceSink::context() const {
  if (current_token() == 0) return {};
  // The token is loaded again under the mutex, because the session may have ended or changed since
  // the quick check; this way all four values belong to one session.
  std::lock_guard lock(mutex);
  const std::uint64_t current = token.load();
  if (current == 0) return {};
  return TraceContext{current, protocol, media, rules};
}

TraceStatus TraceSink::status() const {
  std::lock_guard lock(mutex);
  const std::uint64_t current = token.load();
  if (current == 0) return {};
  return TraceStatus{current, dropped, telemetry_seq, telemetry_time_us, auth_required};
}

std::uint64_t TraceSink::queued_bytes() const {
  std::lock_guard lock(mutex);
  return queued_bytes_;
}

TraceEmitResult TraceSink::emit(const TraceEvent& event) { return emit_record(event, nullptr); }

TraceEmitResult TraceSink::emit_binary(const TraceEvent& event, const TraceBinaryChunk& chunk) {
  return emit_record(event, &chunk);
}

// Needs the mutex held, as it changes the drop count. Results of inactive do not pass through
// here.
TraceEmitResult TraceSink::refuse(TraceEmitResult result) {
  ++dropped;
  return result;
}

TraceEmitResult TraceSink::emit_record(const TraceEvent& event, const TraceBinaryChunk* chunk) {
  if (current_token() == 0) return TraceEmitResult::inactive;
  std::lock_guard lock(mutex);
  const std::uint64_t session = token.load();
  if (session == 0) return TraceEmitResult::inactive;
  // Events of an earlier connection are never recorded.
  if (event.token != session) return refuse(TraceEmitResult::rejected);
  // Noted before any check, so a malformed event still says the printer asked.
  if (event.outcome == "auth_required") auth_required = true;

  if (chunk != nullptr) {
    if (!media) return TraceEmitResult::inactive;
    // The bytes travel in the record's "binary" member, so the event's payload has to be the
    // literal text "null".
    if (event.payload != "null" || !media_feature(event.feature) || !chunk_fits(*chunk)) {
      return refuse(TraceEmitResult::rejected);
    }
  }
  // Apart from the correlation id, which is scrubbed further down, these texts reach the record
  // without redaction, so they must be plain identifiers.
  for (std::string_view id : {event.correlation_id, event.transport, event.direction,
                              event.protocol, event.feature, event.outcome}) {
    if (!trace_identifier(id)) return refuse(TraceEmitResult::rejected);
  }

  JsonTree metadata = parse_bounded_json(event.metadata);
  if (!metadata || !cJSON_IsObject(metadata.get())) return refuse(TraceEmitResult::rejected);
  // Unlike broken metadata, a payload that fails to parse does not end the call: the record is
  // still written with a null payload, outcome "omitted" and complete false.
  JsonTree payload = parse_bounded_json(event.payload);

  // Record times never run backwards. If the last queued record had time 1000 and this event says
  // 940, the record gets 1000 and its metadata a source_order_delay_us of 60.
  const std::uint64_t time_us = std::max(event.time_us, last_time_us);
  if (event.time_us < last_time_us &&
      !put_last(metadata.get(), "source_order_delay_us",
                cJSON_CreateNumber(static_cast<double>(last_time_us - event.time_us)))) {
    return refuse(TraceEmitResult::rejected);
  }
  const bool omitted = !payload;
  if (omitted) {
    payload.reset(cJSON_CreateNull());
    if (!payload || !put_last(metadata.get(), "omitted_reason",
                              cJSON_CreateString("unsafe_or_invalid_json"))) {
      return refuse(TraceEmitResult::rejected);
    }
  }

  if (rules.redact_signed_data && !redact_signed_data(payload.get())) {
    return refuse(TraceEmitResult::rejected);
  }

  // Both documents are collected before either is rewritten, so a value found only in the payload
  // can also be replaced in the metadata. If a step fails, the whole record is refused rather than
  // queued partly redacted.
  if (!collect(metadata.get()) || !collect(payload.get()) || !sanitize(metadata.get(), false) ||
      !sanitize(payload.get(), false)) {
    return refuse(TraceEmitResult::rejected);
  }
  // The correlation id may carry a message id taken from the printer's
  // payload; it must not bring a remembered value past the redaction.
  const std::optional<std::string> correlation = scrub_identifier(event.correlation_id);
  if (!correlation) return refuse(TraceEmitResult::rejected);

  JsonTree record(cJSON_CreateObject());
  if (!record) return refuse(TraceEmitResult::rejected);
  cJSON* root = record.get();
  // Removes a protocol the producer put in the metadata, so the event's own, added at the end of
  // the chain below, is the one that remains.
  cJSON_DeleteItemFromObjectCaseSensitive(metadata.get(), "protocol");
  // The sequence number is only previewed here; last_seq moves once the record is sure to be
  // queued, so refused events leave no gap. The mutex keeps the preview valid until then.
  bool built = add_string(root, "printer_id", printer_id) &&
               add_string(root, "session_id", session_id) && add_number(root, "seq", last_seq + 1) &&
               add_number(root, "time_us", time_us) && add_text(root, "transport", event.transport) &&
               add_text(root, "direction", event.direction) &&
               add_string(root, "correlation_id", *correlation) &&
               add_text(root, "feature", event.feature) &&
               add_text(root, "outcome", omitted ? std::string_view("omitted") : event.outcome) &&
               cJSON_AddBoolToObject(root, "complete", event.complete && !omitted) != nullptr &&
               add_text(metadata.get(), "protocol", event.protocol);
  if (built) {
    // After a successful add the root owns the tree, so the smart pointer must let go or it would
    // be freed twice. After a failed add the pointer still owns and frees it.
    built = cJSON_AddItemToObject(root, "metadata", metadata.get()) != 0;
    if (built) metadata.release();
  }
  if (built) {
    built = cJSON_AddItemToObject(root, "payload", payload.get()) != 0;
    if (built) payload.release();
  }
  if (built && chunk != nullptr) {
    cJSON* binary = cJSON_AddObjectToObject(root, "binary");
    built = binary != nullptr && add_string(binary, "base64", base64(chunk->data, chunk->length)) &&
            add_number(binary, "offset", chunk->offset) && add_number(binary, "total", chunk->total) &&
            cJSON_AddBoolToObject(binary, "final", chunk->final) != nullptr;
  }
  // An empty text stands for both a failed build and a failed print.
  std::string text = built ? print_compact_json(root) : std::string();
  if (text.empty()) return refuse(TraceEmitResult::rejected);

  // A full 32768-byte chunk becomes 43692 base64 characters, so the budget of 262144 holds at most
  // five such records. The subtraction cannot wrap, since queued_bytes_ never exceeds the budget.
  // When there is no room the new record is lost and the older ones stay.
  const std::uint64_t cost = text.size() + trace_record_overhead;
  if (cost > trace_record_budget - queued_bytes_ || records->size() >= trace_max_records) {
    return refuse(TraceEmitResult::full);
  }
  ++last_seq;
  TraceRecord queued;
  queued.seq = last_seq;
  queued.text = std::move(text);
  records->push_back(std::move(queued));
  queued_bytes_ += cost;
  last_time_us = time_us;
  note_change();

  // Marks the latest fully seen, successful telemetry for status. The time kept is the event's
  // own, not the one raised to preserve order.
  if (chunk == nullptr && !omitted && event.complete && event.outcome == "ok" &&
      event.direction == "receive" && event.feature == "telemetry") {
    telemetry_seq = last_seq;
    telemetry_time_us = event.time_us;
  }
  // A record whose payload had to be left out is written, but counted as lost.
  return omitted ? refuse(TraceEmitResult::rejected) : TraceEmitResult::queued;
}

void TraceSink::note_change() {
  ++changes_;
  changed.notify_all();
}

std::uint64_t TraceSink::changes() const {
  std::lock_guard lock(mutex);
  return changes_;
}

bool TraceSink::wait_for_change(std::uint64_t seen, std::stop_token stop,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex);
  // The condition is tested before sleeping, so a change between the caller's changes() and this
  // call is not missed.
  return changed.wait_for(lock, stop, timeout, [&] { return changes_ != seen; });
}

TraceBatch TraceSink::read(std::uint64_t ack, std::uint64_t max_bytes, std::uint64_t reader_token,
                           std::uint64_t offset) {
  std::lock_guard lock(mutex);
  const std::uint64_t session = token.load();
  TraceBatch batch;
  batch.token = session;
  batch.dropped = dropped;
  // A refused read frees nothing, yet still reports the current token and drop count. Reader token
  // 0 accepts whichever session is running.
  if (!records || (reader_token != 0 && reader_token != session) || ack > delivered_seq) {
    return batch;
  }
  while (!records->empty() && records->front().seq <= ack) {
    // Must give back exactly what emit_record charged, or the budget would drift.
    queued_bytes_ -= records->front().text.size() + trace_record_overhead;
    records->pop_front();
  }
  std::uint64_t budget = std::min(max_bytes, trace_read_max);
  if (records->empty() || budget == 0) return batch;

  // Cuts the next slice from the shared budget and tells whether it reached the record's end. With
  // 65536 to spend, a 40000-byte record goes out whole and a following one of 30000 gives its
  // first 25536 bytes; the reader then acknowledges the first and continues at offset 25536.
  auto hand_out = [&](TraceRecord& record, std::uint64_t from) {
    const std::uint64_t length = record.text.size();
    const std::uint64_t slice = std::min(budget, length - from);
    TraceRecord piece;
    piece.seq = record.seq;
    piece.text = record.text.substr(from, slice);
    piece.offset = from;
    piece.total = length;
    batch.pieces.push_back(std::move(piece));
    budget -= slice;
    // The maximum keeps progress from shrinking when a reader repeats an earlier slice.
    record.delivered = std::max(record.delivered, from + slice);
    const bool whole = from + slice == length;
    if (whole) delivered_seq = std::max(delivered_seq, record.seq);
    return whole;
  };

  TraceRecord& first = records->front();
  // A reader may repeat or continue but not skip ahead, so reaching the end means every earlier
  // byte was handed out too.
  if (offset >= first.text.size() || offset > first.delivered) return batch;
  if (!hand_out(first, offset)) return batch;
  // Later records start at 0, and the loop ends at the first one cut short, so a cut slice is the
  // last piece of a batch.
  for (std::size_t i = 1; i < records->size() && budget > 0; ++i) {
    TraceRecord& record = (*records)[i];
    if (record.text.empty() || !hand_out(record, 0)) break;
  }
  return batch;
}

}  // namespace tessaline::core
