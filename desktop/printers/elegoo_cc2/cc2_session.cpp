/*
 * Drives a plain-TCP MQTT session through connecting, subscribing and registering a client, then
 * queries status at intervals. Every step runs inside poll: pump moves the connection on, hands
 * incoming packets to receive, and once registered sends the queries and pings that are due.
 * Replies and pushed status go to the reducer, which holds the printer's state; pump copies that
 * state into the snapshot after a first status has been seen. Request ids tie a reply to the query
 * still open. Once a pump step returns false, poll ends the session and reports the printer
 * offline.
 */
#include "desktop/printers/elegoo_cc2/cc2_session.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/text/secure_wipe.h"
#include "desktop/clock/engine_clock.h"
#include "desktop/crypto/random_cnonce.h"
#include "desktop/net/local_peer.h"
#include "desktop/net/mqtt/mqtt_acks.h"
#include "desktop/net/mqtt/mqtt_channel.h"
#include "desktop/net/mqtt/mqtt_codec.h"
#include "desktop/net/mqtt/mqtt_publish_reader.h"
#include "desktop/net/stream/tcp_stream.h"
#include "platform/printers/elegoo_cc2/elegoo_cc2_discovery.h"
#include "platform/printers/elegoo_cc2/elegoo_cc2_messages.h"
#include "platform/printers/elegoo_cc2/elegoo_cc2_reducer.h"
#include "platform/trace/diagnostic_transport_trace.h"

namespace desktop {
namespace {

using tessaline::core::ConnectionState;
using tessaline::core::PrinterProfile;
using tessaline::core::PrinterSnapshot;
using tessaline::platform::ElegooCc2Reducer;
using tessaline::platform::ElegooCc2Result;

constexpr std::uint16_t mqtt_port = 1883;
constexpr std::uint16_t keepalive_s = 20;
// The first full status must have arrived this long after start.
constexpr std::uint64_t start_deadline_ms = 12000;
// How long one poll waits for the TCP handshake before it hands the engine's
// loop back; the next poll looks again.
constexpr std::uint64_t connect_wait_ms = 100;
constexpr std::uint64_t status_query_interval_ms = 6000;
// Replies go out at QoS 0, so one may be lost: a status query unanswered
// this long is asked again under a new id, or no status would ever be asked
// for again and the printer would read offline to the end.
constexpr std::uint64_t status_query_lost_ms = 15000;
constexpr std::uint64_t ping_interval_ms = 10000;
// A payload the reducer may take, and a packet carrying it with its topic.
constexpr std::size_t max_payload_bytes = tessaline::platform::elegoo_cc2_payload_limit;
constexpr std::size_t max_packet_bytes = 32936;
constexpr std::size_t client_id_digits = 16;
constexpr std::string_view ping_payload = R"({"type":"PING"})";

// Passed through in this order without a way back. Queries and pings are sent only in ready, and
// ended can follow any other state.
enum class State : std::int32_t {
  connecting = 0,
  connect_sent = 1,
  subscribe_sent = 2,
  registering = 3,
  ready = 4,
  ended = 5,
};

}  // namespace

struct Cc2Session::Impl {
  State state = State::connecting;
  Endpoint endpoint;
  // The TCP connection while its handshake is under way; the channel takes
  // it over once it is made.
  std::unique_ptr<TcpStream> tcp = std::make_unique<TcpStream>();
  // Null until the TCP handshake is done, so pump must not touch it while the state is connecting.
  std::unique_ptr<MqttChannel> channel;
  std::string client_id;
  std::string access_code;  // until CONNECT has been sent
  std::string prefix;
  std::string response_topic;
  std::string status_topic;
  std::string register_topic;
  std::string request_topic;
  std::uint16_t subscribe_id = 0;
  std::uint32_t next_request_id = 1;
  std::uint32_t attributes_request_id = 0;  // unanswered 1001 request, 0 for none
  std::uint32_t status_request_id = 0;      // unanswered 1002 request, 0 for none
  std::uint64_t status_query_sent_ms = 0;
  std::uint64_t deadline_ms = 0;
  // Zero makes the first status query due as soon as the session is ready.
  std::uint64_t next_status_query_ms = 0;
  std::uint64_t next_ping_ms = 0;
  PrinterSnapshot snapshot;
  ElegooCc2Reducer reducer;
  tessaline::platform::DiagnosticTransportTrace trace{"elegoo_cc2"};

  ~Impl() { tessaline::core::wipe_string(access_code); }

  bool pump();
  bool connect_step();
  bool send_connect();
  bool receive(std::string_view packet, std::uint64_t now);
  bool receive_publish(std::string_view packet, std::uint64_t now);
  bool query(std::uint32_t method, std::uint32_t id);
  bool publish(const std::string& topic, std::string_view payload);

  // Request ids count up from 1; 0 stands for "none outstanding".
  std::uint32_t take_request_id() {
    // After 4294967295 the counter wraps to 0, which would read as "none outstanding", so that
    // value is skipped and counting resumes at 1.
    if (next_request_id == 0) next_request_id = 1;
    return next_request_id++;
  }

  // Closes the connection; the channel wipes its send buffer as it goes.
  void end() {
    state = State::ended;
    channel.reset();
    tcp.reset();
    tessaline::core::wipe_string(access_code);
  }
};

bool Cc2Session::Impl::connect_step() {
  // The handshake is begun once; later polls find it under way and only wait on it.
  if (!tcp->connecting() && tcp->begin_connect(endpoint) != StreamError::none) return false;
  // The wait never passes the start deadline: with 40 ms left, this poll waits 40 ms instead of
  // 100.
  const StreamError made = tcp->finish_connect(std::min(now_ms() + connect_wait_ms, deadline_ms));
  if (made == StreamError::timed_out) return true;
  if (made != StreamError::none) return false;
  // From here tcp is null, so the state has to leave connecting, or the next poll would call
  // through it. If CONNECT fails instead, the false return makes poll end the session.
  channel = std::make_unique<MqttChannel>(std::move(tcp), max_packet_bytes);
  if (!send_connect()) return false;
  state = State::connect_sent;
  return true;
}

bool Cc2Session::Impl::send_connect() {
  const bool sent = channel->send_connect(client_id, tessaline::platform::elegoo_cc2_mqtt_user, access_code,
                                          keepalive_s) == MqttError::none;
  // The channel wiped the packet; the code does not outlive it either.
  tessaline::core::wipe_string(access_code);
  return sent;
}

bool Cc2Session::Impl::pump() {
  // Must come first: end has released both the connection and the channel, and poll still calls
  // pump on an ended session.
  if (state == State::ended) return false;
  // The deadline covers everything up to the first status, registration included; once a status
  // has been seen it no longer applies.
  if (!reducer.status_seen() && now_ms() > deadline_ms) return false;
  if (state == State::connecting) {
    // A host that never completes the handshake must not hold the engine's
    // loop: each poll waits a little, and the start deadline ends it.
    if (!connect_step()) return false;
    if (state == State::connecting) return true;
  }

  const std::uint64_t read_at = now_ms();
  if (channel->receive([this, read_at](std::string_view packet) { return receive(packet, read_at); }) !=
      MqttError::none) {
    return false;
  }
  if (state != State::ready) return true;

  const std::uint64_t now = now_ms();
  // Dropping the id lets the next line ask again at once. A query sent at 0 ms as id 2 sets the
  // next one for 6000 ms, but that waits while id 2 is open; at 15000 ms id 2 is given up and id 3
  // goes out in the same step.
  if (status_request_id != 0 && now - status_query_sent_ms >= status_query_lost_ms) status_request_id = 0;
  if (status_request_id == 0 && now >= next_status_query_ms) {
    status_request_id = take_request_id();
    status_query_sent_ms = now;
    next_status_query_ms = now + status_query_interval_ms;
    if (!query(tessaline::platform::elegoo_cc2_status_method, status_request_id)) return false;
  }
  // This ping is a JSON message on the request topic, not an MQTT PINGREQ. As a packet sent every
  // 10 s it also satisfies the 20 s keepalive.
  if (now >= next_ping_ms) {
    next_ping_ms = now + ping_interval_ms;
    if (!publish(request_topic, ping_payload)) return false;
  }
  // Copied out on every poll with the current time, even if nothing arrived.
  if (reducer.status_seen()) reducer.snapshot_into(snapshot, now);
  return true;
}

bool Cc2Session::Impl::receive(std::string_view packet, std::uint64_t now) {
  if (!mqtt_has_valid_msg_hdr(packet)) return false;
  if (state == State::connect_sent) {
    const MqttConnack outcome = mqtt_connack_outcome(packet);
    if (outcome == MqttConnack::login_refused) trace.authorization("mqtt");
    if (outcome != MqttConnack::accepted) return false;
    // The register topic is subscribed before the registration is published, so the answer cannot
    // arrive without a subscriber. The count of 3 is checked again in the SUBACK.
    const std::array<mqtt_topic_filter, 3> filters{{{response_topic, 0}, {status_topic, 0}, {register_topic, 0}}};
    state = State::subscribe_sent;
    return channel->send(mqtt_msg_subscribe(channel->codec(), filters, subscribe_id)) == MqttError::none;
  }
  const MqttPacketType type = mqtt_packet_type(packet);
  if (state == State::subscribe_sent && type == MqttPacketType::suback) {
    if (!mqtt_suback_grants_qos0(packet, subscribe_id, 3)) return false;
    state = State::registering;
    // The request id is the client id with "_req" added, the same text that start puts into
    // register_topic, where the answer is expected.
    const std::string registration = R"({"client_id":")" + client_id + R"(","request_id":")" + client_id + R"(_req"})";
    return publish(prefix + "/api_register", registration);
  }
  if (type == MqttPacketType::pingresp) return packet.size() == 2;
  if (type != MqttPacketType::publish) return false;
  return receive_publish(packet, now);
}

bool Cc2Session::Impl::receive_publish(std::string_view packet, std::uint64_t now) {
  const MqttPublishView publish = mqtt_read_publish(packet);
  const MqttNews news = mqtt_qos0_news(publish, max_payload_bytes);
  // News to be ignored keeps the session going; any other outcome but "take" ends it.
  if (news != MqttNews::take) return news == MqttNews::ignore;
  const std::string_view topic = publish.topic;
  const std::string_view payload = publish.payload;
  if (topic != response_topic && topic != status_topic && topic != register_topic) return true;
  trace.message("mqtt", "receive", payload, topic);

  // A refused registration ends the session. An accepted one opens the ready state and asks for
  // the attributes under the first request id; the status query follows in the same pump step
  // under the second.
  if (topic == register_topic && state == State::registering) {
    bool too_many_clients = false;
    if (!tessaline::platform::elegoo_cc2_registration_accepted(payload, client_id, too_many_clients)) return false;
    state = State::ready;
    next_ping_ms = now + ping_interval_ms;
    attributes_request_id = take_request_id();
    return query(tessaline::platform::elegoo_cc2_attributes_method, attributes_request_id);
  }
  // Messages that come before the registration is accepted are traced but not applied.
  if (state != State::ready || topic == register_topic || tessaline::platform::elegoo_cc2_pong(payload)) return true;

  ElegooCc2Result result = ElegooCc2Result::ignored;
  if (topic == status_topic) {
    // Pushed status answers no query, so it is applied with id 0.
    result = reducer.apply(payload, now, 0);
  } else {
    // A response is tried against the open status query first, then against the open attributes
    // query if it was ignored. With status id 2 and attributes id 1 open, a reply ignored for 2 is
    // offered again for 1. An id is cleared only by the kind of result it was waiting for, and a
    // malformed reply is not tried twice.
    if (status_request_id != 0) {
      result = reducer.apply(payload, now, status_request_id);
      if (result == ElegooCc2Result::status) status_request_id = 0;
    }
    if (result == ElegooCc2Result::ignored && attributes_request_id != 0) {
      result = reducer.apply(payload, now, attributes_request_id);
      if (result == ElegooCc2Result::attributes) attributes_request_id = 0;
    }
  }
  // An ignored message is no failure; only a malformed one or one from another serial ends the
  // session.
  return result != ElegooCc2Result::malformed && result != ElegooCc2Result::serial_mismatch;
}

bool Cc2Session::Impl::query(std::uint32_t method, std::uint32_t id) {
  // Only the two reading methods may pass, so this path cannot send the printer any other command.
  if (method != tessaline::platform::elegoo_cc2_attributes_method &&
      method != tessaline::platform::elegoo_cc2_status_method) {
    return false;
  }
  // For a status query with id 2 this gives {"id":2,"method":1002,"params":{}}.
  const std::string payload =
      R"({"id":)" + std::to_string(id) + R"(,"method":)" + std::to_string(method) + R"(,"params":{}})";
  return publish(request_topic, payload);
}

bool Cc2Session::Impl::publish(const std::string& topic, std::string_view payload) {
  std::uint16_t id = 0;
  if (channel->send(mqtt_msg_publish(channel->codec(), topic, payload, 0, false, id)) != MqttError::none) return false;
  trace.message("mqtt", "send", payload, topic);
  return true;
}

Cc2Session::Cc2Session() = default;

Cc2Session::~Cc2Session() = default;

bool Cc2Session::start(const Endpoint& endpoint, const PrinterProfile& profile) {
  if (endpoint.port != mqtt_port || !local_peer(endpoint.address) ||
      !tessaline::platform::elegoo_cc2_serial_valid(profile.serial)) {
    return false;
  }
  impl_.reset();
  const std::string nonce = random_cnonce();
  if (nonce.size() < client_id_digits) return false;
  auto impl = std::make_unique<Impl>();
  Impl& self = *impl;
  self.endpoint = endpoint;
  // A random id for each session keeps its topics apart from those of other clients and, at 19
  // characters, stays within the 23 bytes an MQTT 3.1.1 server must accept.
  self.client_id = "qv_" + nonce.substr(0, client_id_digits);
  // Assigned in place: a temporary copy would leave the code's bytes behind.
  if (profile.access_code.empty()) {
    self.access_code.assign(tessaline::platform::elegoo_cc2_default_access_code);
  } else {
    self.access_code.assign(profile.access_code);
  }
  self.prefix = "elegoo/" + profile.serial;
  self.response_topic = self.prefix + "/" + self.client_id + "/api_response";
  self.status_topic = self.prefix + "/api_status";
  self.register_topic = self.prefix + "/" + self.client_id + "_req/register_response";
  self.request_topic = self.prefix + "/" + self.client_id + "/api_request";

  tessaline::platform::ElegooIdentity identity;
  identity.model = profile.model;
  identity.serial = profile.serial;
  // The reducer must know the expected identity before the first message, as a serial mismatch
  // ends the session.
  self.reducer.configure(profile.id, identity);
  self.snapshot.printer_id = profile.id;
  self.snapshot.connection = ConnectionState::connecting;
  // Time counts from here, so a delay before the first poll shortens what is left for connecting.
  self.deadline_ms = now_ms() + start_deadline_ms;
  impl_ = std::move(impl);
  return true;
}

PrinterSnapshot Cc2Session::poll() {
  if (!impl_) return PrinterSnapshot{};
  Impl& self = *impl_;
  // An ended session comes through here on every poll: end finds nothing left to close, and the
  // offline snapshot gets a new time.
  if (!self.pump()) {
    self.end();
    self.snapshot.connection = ConnectionState::offline;
    self.snapshot.updated_at_ms = now_ms();
  }
  return self.snapshot;
}

}  // namespace desktop
