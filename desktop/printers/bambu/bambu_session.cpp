/*
 * Runs an MQTT session as a small state machine that moves only when the caller polls. The first
 * poll connects and sends CONNECT; the CONNACK triggers the subscription, and its SUBACK triggers
 * the two opening queries. From then on each publish on the report topic is parsed against the
 * current snapshot and job tracking, which the parsed result replaces. The same pump watches the
 * time since the last status report and the last send, to ask again, ping or give up. When a pump
 * step returns false, poll closes the channel, wipes the access code and marks the snapshot
 * offline.
 */
#include "desktop/printers/bambu/bambu_session.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/ascii_text.h"
#include "core/text/secure_wipe.h"
#include "desktop/clock/engine_clock.h"
#include "desktop/crypto/random_cnonce.h"
#include "desktop/net/local_peer.h"
#include "desktop/net/mqtt/mqtt_acks.h"
#include "desktop/net/mqtt/mqtt_channel.h"
#include "desktop/net/mqtt/mqtt_codec.h"
#include "desktop/net/mqtt/mqtt_publish_reader.h"
#include "desktop/net/stream/tcp_stream.h"
#include "desktop/net/tls/tls_stream.h"
#include "desktop/printers/bambu/bambu_camera_sample.h"
#include "desktop/printers/bambu/bambu_tls_policy.h"
#include "platform/printers/bambu/bambu_camera_framing.h"
#include "platform/printers/bambu/bambu_models.h"
#include "platform/printers/bambu/bambu_report_parser.h"
#include "platform/trace/diagnostic_transport_trace.h"

namespace desktop {
namespace {

using tessaline::core::ConnectionState;
using tessaline::core::PrinterProfile;
using tessaline::core::PrinterSnapshot;
using tessaline::platform::BambuPrinterModel;

constexpr std::uint16_t mqtt_port = 8883;
constexpr std::string_view mqtt_user = "bblp";
constexpr std::uint16_t keepalive_s = 20;
constexpr TlsLimits mqtt_limits{1000, 10000};
// The first status report must have come this long after start, the
// connection included.
constexpr std::uint64_t first_report_ms = 12000;
// Idle A1 and P1 printers may stay silent for half a minute and more, and
// may stop pushing until asked again: after this long without a status
// report the session asks for a full one, and it gives up only after twice
// as long.
constexpr std::uint64_t report_ask_again_ms = 30000;
constexpr std::uint64_t report_silence_ms = 60000;
// Compared with ">", so a ping is due from 10000 ms of sending nothing, half of the 20 s keepalive
// announced in CONNECT.
constexpr std::uint64_t ping_after_ms = 9999;
// A report's packet: the fixed header, the topic's length field and topic,
// and the largest payload.
constexpr std::size_t packet_overhead = 8;
constexpr std::size_t serial_min = 8;
constexpr std::size_t serial_max = 32;
constexpr std::size_t access_code_bytes = 8;
constexpr std::size_t client_id_digits = 12;

// The states follow one another in this order without a way back; closed can be entered from any
// of them, and poll stops pumping once it is set.
enum class State : std::int32_t {
  idle = 0,
  connect_sent = 1,
  subscribe_sent = 2,
  streaming = 3,
  closed = 4,
};

}  // namespace

struct BambuSession::Impl {
  State state = State::idle;
  std::string host;
  std::string serial;
  std::string access_code;  // until CONNECT, or the camera login when a sample is due
  std::string report_topic;
  std::string request_topic;
  BambuPrinterModel model = BambuPrinterModel::unknown;
  bool camera_requested = false;
  std::uint16_t subscribe_id = 0;
  std::uint32_t next_sequence = 1;
  std::uint64_t last_send_ms = 0;
  std::uint64_t last_report_ms = 0;  // 0: no status report yet
  std::uint64_t started_ms = 0;
  bool asked_again = false;  // a full report was asked for since the last status report
  std::optional<MqttChannel> channel;
  PrinterSnapshot snapshot;
  tessaline::platform::BambuJobTracking tracking;
  tessaline::platform::DiagnosticTransportTrace trace{"bambu"};

  ~Impl() { tessaline::core::wipe_string(access_code); }

  bool pump();
  bool connect_verified();
  bool process(std::string_view packet);
  bool process_publish(std::string_view packet);
  bool send(const mqtt_message* message);
  bool query(std::string_view text);
  bool ask(std::string_view group, std::string_view command);
  void take_camera_sample();

  void end() {
    // Set here so that poll skips pump from now on; the channel object itself stays, but closed.
    state = State::closed;
    if (channel) channel->close();
    tessaline::core::wipe_string(access_code);
  }
};

bool BambuSession::Impl::pump() {
  if (state == State::idle && !connect_verified()) return false;
  if (channel->receive([this](std::string_view packet) { return process(packet); }) != MqttError::none) return false;

  const std::uint64_t now = now_ms();
  if (last_report_ms != 0) {
    take_camera_sample();
    // Measured with the time read before the camera sample, so the seconds the sample blocks do
    // not count as silence in this step.
    const std::uint64_t silence = now - last_report_ms;
    if (silence > report_silence_ms) return false;
    // One question per silence: at 30001 ms a full report is asked for and the flag stops a repeat
    // on the next poll; at 60001 ms the check above ends the session. A status report in between
    // clears the flag.
    if (silence > report_ask_again_ms && !asked_again) {
      asked_again = true;
      if (!ask("pushing", "pushall")) return false;
    }
  } else if (now - started_ms > first_report_ms) {
    return false;
  }
  // The clock is read again because the camera sample may have blocked for seconds: with the last
  // send 5 s ago and a sample of 8 s, the ping is due now, not on a later poll.
  if (now_ms() - last_send_ms > ping_after_ms) return send(mqtt_msg_pingreq(channel->codec()));
  return true;
}

bool BambuSession::Impl::connect_verified() {
  Endpoint endpoint;
  endpoint.address = host;
  endpoint.port = mqtt_port;
  if (channel->connect(endpoint, started_ms + first_report_ms) != MqttError::none) return false;
  const std::string nonce = random_cnonce();
  if (nonce.size() < client_id_digits) return false;
  // A fresh id for each connection, since an MQTT broker drops an older client when another
  // connects under the same id. The prefix and 12 characters make 22, within the 23 bytes that
  // MQTT 3.1.1 obliges a server to accept.
  const std::string client_id = "tessaline-" + nonce.substr(0, client_id_digits);
  const bool sent = channel->send_connect(client_id, mqtt_user, access_code, keepalive_s) == MqttError::none;
  last_send_ms = now_ms();
  // The channel wiped the packet; the code itself lives on only for a
  // camera login still to come.
  if (!sent || !camera_requested) tessaline::core::wipe_string(access_code);
  state = State::connect_sent;
  return sent;
}

bool BambuSession::Impl::process(std::string_view packet) {
  if (!mqtt_has_valid_msg_hdr(packet)) return false;
  // The first packet after CONNECT must be the CONNACK; anything else is not "accepted" and fails
  // the step.
  if (state == State::connect_sent) {
    const MqttConnack outcome = mqtt_connack_outcome(packet);
    if (outcome == MqttConnack::login_refused) trace.authorization("mqtt");
    if (outcome != MqttConnack::accepted) return false;
    const std::array<mqtt_topic_filter, 1> filters{{{report_topic, 0}}};
    state = State::subscribe_sent;
    return send(mqtt_msg_subscribe(channel->codec(), filters, subscribe_id));
  }
  switch (mqtt_packet_type(packet)) {
    case MqttPacketType::suback:
      if (state != State::subscribe_sent || !mqtt_suback_grants_qos0(packet, subscribe_id, 1)) return false;
      state = State::streaming;
      return ask("info", "get_version") && ask("pushing", "pushall");
    // Taken in subscribe_sent as well as streaming, as MQTT lets a broker deliver messages before
    // the SUBACK.
    case MqttPacketType::publish:
      return process_publish(packet);
    case MqttPacketType::pingresp:
      // A PINGRESP is its fixed header alone: the type byte and a zero length byte.
      return packet.size() == 2;
    default:
      return false;
  }
}

bool BambuSession::Impl::process_publish(std::string_view packet) {
  const MqttPublishView publish = mqtt_read_publish(packet);
  // We subscribed at QoS 0: a broker that sends more wants acknowledgements
  // we never give.
  if (publish.qos != 0 || !publish.readable) return false;
  const std::string_view topic = publish.topic;
  const std::string_view payload = publish.payload;
  if (topic != report_topic || payload.size() > tessaline::platform::bambu_report_max_bytes) return false;
  trace.message("mqtt", "receive", payload, topic);

  const std::uint64_t now = now_ms();
  // The parser gets the current snapshot and tracking because a report may carry only part of the
  // status; its result is adopted below only if it held status or job data.
  tessaline::platform::BambuReportParseResult result =
      tessaline::platform::parse_bambu_report(payload, snapshot, tracking, snapshot.printer_id, now);
  if (result.identity_seen) {
    const BambuPrinterModel named = tessaline::platform::bambu_model_from_identity(result.product_name, {});
    // An unrecognised product name leaves the model found at start in place.
    if (named != BambuPrinterModel::unknown) model = named;
  }
  if (result.status_seen || result.job_seen) {
    snapshot = std::move(result.snapshot);
    tracking = result.tracking;
    if (result.status_seen) {
      last_report_ms = now;
      asked_again = false;
    }
    // Job data alone does not bring the printer online: until a status report has come, the
    // adopted snapshot is set back to connecting, and the first-report deadline keeps running.
    if (last_report_ms == 0) snapshot.connection = ConnectionState::connecting;
  }
  return true;
}

bool BambuSession::Impl::send(const mqtt_message* message) {
  const bool sent = channel->send(message) == MqttError::none;
  last_send_ms = now_ms();
  return sent;
}

bool BambuSession::Impl::query(std::string_view text) {
  std::uint16_t id = 0;
  if (!send(mqtt_msg_publish(channel->codec(), request_topic, text, 0, false, id))) return false;
  trace.message("mqtt", "send", text, request_topic);
  return true;
}

// Builds the JSON by hand without escaping, so group and command must be plain words like those
// passed here. The second query of a session reads
// {"pushing":{"sequence_id":"2","command":"pushall"}}.
bool BambuSession::Impl::ask(std::string_view group, std::string_view command) {
  const std::string sequence = std::to_string(next_sequence++);
  std::string text = "{\"";
  text += group;
  text += R"(":{"sequence_id":")";
  text += sequence;
  text += R"(","command":")";
  text += command;
  text += "\"}}";
  return query(text);
}

void BambuSession::Impl::take_camera_sample() {
  if (!camera_requested) return;
  // Cleared before the sample, so it is tried once per session even if it fails. Waiting for the
  // first status report also gives an identity report the chance to correct the model that decides
  // the transport.
  camera_requested = false;
  if (tessaline::platform::bambu_capabilities_for(model).camera_transport == tessaline::platform::bambu_camera_jpeg_tls) {
    sample_bambu_camera(host, serial, access_code, trace);
  } else {
    trace.camera_observation(tessaline::platform::bambu_camera_unsupported_observation());
  }
  tessaline::core::wipe_string(access_code);
}

BambuSession::BambuSession() = default;

BambuSession::~BambuSession() = default;

bool BambuSession::start(const std::string& host, const PrinterProfile& profile, bool media) {
  if (!local_peer(host)) return false;
  // The serial becomes a level of both topics, so letting in only letters and digits keeps out
  // "/", "+" and "#", which have a meaning in MQTT topics.
  if (profile.serial.size() < serial_min || profile.serial.size() > serial_max ||
      !tessaline::core::ascii_letters_and_digits(profile.serial)) {
    return false;
  }
  if (profile.access_code.size() != access_code_bytes ||
      !tessaline::core::ascii_letters_and_digits(profile.access_code)) {
    return false;
  }
  impl_.reset();
  auto impl = std::make_unique<Impl>();
  Impl& self = *impl;
  self.host = host;
  self.serial = profile.serial;
  // Assigned in place: a temporary copy would leave the code's bytes behind.
  self.access_code.assign(profile.access_code);
  self.report_topic = "device/" + profile.serial + "/report";
  self.request_topic = "device/" + profile.serial + "/request";
  auto stream = std::make_unique<TlsStream>(std::make_unique<TcpStream>(), bambu_serial_policy(profile.serial),
                                            mqtt_limits);
  // The largest packet the channel must take: a 15-character serial gives a 29-byte topic, so the
  // limit is the payload maximum plus 37 bytes.
  self.channel.emplace(std::move(stream),
                       self.report_topic.size() + tessaline::platform::bambu_report_max_bytes + packet_overhead);
  self.snapshot.printer_id = profile.id;
  self.snapshot.connection = ConnectionState::connecting;
  self.model = tessaline::platform::bambu_model_from_identity(profile.model, {});
  // The serial is only the fallback, for a profile whose model text names no known model.
  if (self.model == BambuPrinterModel::unknown) self.model = tessaline::platform::bambu_model_from_serial(profile.serial);
  self.camera_requested = media;
  // The first-report deadline runs from here, not from the first poll, so a late first poll has
  // less time to connect.
  self.started_ms = now_ms();
  impl_ = std::move(impl);
  return true;
}

PrinterSnapshot BambuSession::poll() {
  if (!impl_) return PrinterSnapshot{};
  Impl& self = *impl_;
  if (self.state != State::closed && !self.pump()) {
    self.end();
    self.snapshot.connection = ConnectionState::offline;
    self.snapshot.updated_at_ms = now_ms();
  }
  PrinterSnapshot copy = self.snapshot;
  // Only the copy is normalized; the stored snapshot, which the next report is parsed against,
  // stays as the parser left it.
  copy.job.normalize();
  return copy;
}

}  // namespace desktop
