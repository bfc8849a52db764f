/*
 * Follows one printer over MQTT on TLS and turns its reports into a snapshot. start() checks the
 * profile and asks "/info" over HTTP who the printer is; the TLS connection and login wait for the
 * first poll(). Each poll() runs pump(), which handles incoming packets, checks the time limits,
 * and sends queries and pings when they are due. Packets move the state from connect to subscribe
 * to streaming, and only streaming accepts reports. When pump() returns false the session is
 * closed for good, and only a new start() revives it.
 */
#include "desktop/printers/anycubic/anycubic_session.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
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
#include "desktop/net/tls/tls_key_pin_policy.h"
#include "desktop/net/tls/tls_stream.h"
#include "desktop/printers/anycubic/anycubic_flv_sample.h"
#include "desktop/printers/anycubic/anycubic_info_request.h"
#include "platform/http/prusalink_credential.h"
#include "platform/json/bounded_json.h"
#include "platform/printers/anycubic/anycubic_bootstrap.h"
#include "platform/printers/anycubic/anycubic_info_fields.h"
#include "platform/printers/anycubic/anycubic_model_id.h"
#include "platform/printers/anycubic/anycubic_queries.h"
#include "platform/printers/anycubic/anycubic_reports.h"
#include "platform/trace/diagnostic_transport_trace.h"

namespace desktop {
namespace {

namespace anycubic = tessaline::platform::anycubic;
using anycubic::Query;
using tessaline::core::ConnectionState;
using tessaline::core::PrinterProfile;
using tessaline::core::PrinterProtocol;
using tessaline::core::PrinterSnapshot;

// Added together these let connect_tls() hold up the first poll for up to 4.5 s.
constexpr TlsLimits tls_limits{.connect_ms = 1500, .handshake_ms = 3000};
constexpr std::uint16_t keepalive_s = 20;
constexpr std::size_t client_id_digits = 16;
// A report payload the reducer takes, and a packet carrying it with its topic.
constexpr std::size_t max_payload_bytes = 32768;
// Leaves 33024 - 32768 = 256 bytes for the packet header and the topic beside the largest payload.
constexpr std::size_t max_packet_bytes = 33024;
// The first valid report must come this soon after start; later ones may
// pause this long before the printer counts as gone.
constexpr std::uint64_t first_report_ms = 18000;
constexpr std::uint64_t report_silence_ms = 120000;
// Half the 20 s keepalive announced at login, so that one late ping does not make the broker drop
// the client.
constexpr std::uint64_t ping_interval_ms = 10000;
constexpr std::uint64_t query_spacing_ms = 250;
constexpr std::uint64_t burst_interval_ms = 30000;

// The burst order of the queries; video is never asked for.
constexpr std::array<Query, 6> reads{Query::info, Query::tempature,  Query::fan,
                                     Query::light, Query::peripherie, Query::multi_color_box};

// States advance one at a time: pump() leaves idle by sending the login, and receive() makes the
// next two steps on the broker's answers. Any failure leads to closed, which has no way out.
enum class State : std::uint32_t { idle = 0, connect_sent = 1, subscribe_sent = 2, streaming = 3, closed = 4 };

// Wall-clock milliseconds since 1970, which the printer's queries carry.
std::uint64_t wall_clock_ms() {
  // Used only to stamp queries; timeouts and intervals run on now_ms(). A clock set before 1970
  // gives 0 instead of a huge unsigned value.
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::string_view login_text(const std::array<char, anycubic::max_login_bytes + 1>& field) {
  return {field.data(), strnlen(field.data(), field.size())};
}

void copy_login(std::string_view text, std::array<char, anycubic::max_login_bytes + 1>& field) {
  // At most max_login_bytes are copied and the field is one byte longer, so the terminator fits
  // even after a text of full length.
  text.copy(field.data(), anycubic::max_login_bytes);
  field[std::min(text.size(), anycubic::max_login_bytes)] = '\0';
}

// The printer's own "/info" must name the printer the profile does, in LAN mode.
std::optional<std::string> model_id_from_info(const Endpoint& endpoint, const PrinterProfile& profile) {
  tessaline::platform::PrusaLinkHttpResponse response = request_anycubic_info(endpoint);
  // Parsed before the status is looked at, so that the body can be wiped ahead of every return.
  // The tree is read after that wipe and must not point into the body.
  const tessaline::platform::bounded_json::Tree root =
      tessaline::platform::bounded_json::parse(response.body, anycubic_info_limit);
  // The document carries the printer's token.
  tessaline::core::wipe_string(response.body);
  if (response.error != tessaline::platform::PrusaLinkError::None || response.http_status != 200 || !root) {
    return std::nullopt;
  }
  const std::string model_id = tessaline::platform::anycubic_model_id(root.get());
  // The serial in the profile has to equal the printer's own "cn"; otherwise another printer now
  // answering at this address would be taken for the configured one.
  if (model_id.empty() || anycubic::string_member(root.get(), "deviceType") != "fdm" ||
      anycubic::string_member(root.get(), "ctrlType") != "lan" ||
      !tessaline::platform::bounded_json::ascii_id(profile.serial, 64) ||
      anycubic::string_member(root.get(), "cn") != profile.serial) {
    return std::nullopt;
  }
  return model_id;
}

}  // namespace

struct AnycubicSession::Impl {
  State state = State::idle;
  Endpoint endpoint;
  anycubic::Identity identity;
  anycubic::Credentials credentials;
  anycubic::Reports reports;
  PrinterSnapshot snapshot;
  bool media = false;
  bool camera_sampled = false;
  tessaline::platform::DiagnosticTransportTrace trace{"anycubic_kobra_signed"};
  // Stays valid as long as channel does; the destructor still uses it, which works because members
  // are destroyed after its body.
  TlsStream* tls = nullptr;  // owned by the channel
  MqttChannel channel;
  std::string report_prefix;
  std::string command_prefix;
  std::uint16_t subscribe_id = 0;
  std::uint32_t burst_position = 0;
  std::uint32_t query_counter = 0;
  // Set by the first report that consume() accepts. It switches pump() from the start limit to the
  // silence limit and lets the snapshot go online.
  bool report_seen = false;
  std::uint64_t started_at = 0;
  std::uint64_t last_valid_status = 0;
  std::uint64_t next_query_at = 0;
  std::uint64_t next_ping_at = 0;
  std::uint64_t burst_started_at = 0;

  Impl(std::unique_ptr<TlsStream> stream, TlsStream* raw) : tls(raw), channel(std::move(stream), max_packet_bytes) {}
  ~Impl();

  bool pump();
  bool connect_tls();
  bool login();
  bool transmit(const mqtt_message* message) { return channel.send(message) == MqttError::none; }
  bool receive(std::string_view packet);
  bool receive_publish(std::string_view packet);
  bool query(std::uint64_t now);
  void note(std::string_view stage, std::string_view outcome);
  void close();
};

AnycubicSession::Impl::~Impl() {
  // These two states mean that the broker accepted the login, so a DISCONNECT is in order. After a
  // failure the state is closed and nothing more is sent. This must come before close(), which
  // shuts the channel.
  if (tls->is_open() && (state == State::subscribe_sent || state == State::streaming)) {
    transmit(mqtt_msg_disconnect(channel.codec()));
    tls->notify_close();
  }
  // Closes the media record when reports came in but none named the expected camera address;
  // without a report nothing is known about the camera, so nothing is noted.
  if (media && !camera_sampled && report_seen) {
    trace.camera_observation(
        R"({"camera_observation":true,"transport":"http","path":"/flv","result":"no_advertised_stream"})");
  }
  close();
  tessaline::core::wipe_string(report_prefix);
  tessaline::core::wipe_string(command_prefix);
}

// Runs a second time when a session that failed in poll() is later destroyed, so every step here
// must bear repeating.
void AnycubicSession::Impl::close() {
  channel.close();
  channel.wipe_send_buffer();
  credentials.clear();
}

void AnycubicSession::Impl::note(std::string_view stage, std::string_view outcome) {
  std::string text = R"({"stage":")";
  text.append(stage).append(R"(","outcome":")").append(outcome).append(R"("})");
  trace.message("tcp", "internal", text, "");
}

bool AnycubicSession::Impl::connect_tls() {
  // start() checked the address too; the test here keeps the rule beside the connection that
  // carries the login.
  if (!local_peer(endpoint.address)) return false;
  Endpoint broker;
  broker.address = endpoint.address;
  broker.port = anycubic::mqtt_port;
  return channel.connect(broker, now_ms() + tls_limits.connect_ms + tls_limits.handshake_ms) == MqttError::none;
}

bool AnycubicSession::Impl::login() {
  const std::string nonce = random_cnonce();
  if (nonce.size() < client_id_digits) return false;
  // An MQTT broker drops an existing client when another connects with the same id, so each login
  // uses 16 fresh random characters after the fixed prefix.
  const std::string client_id = "tessaline-" + nonce.substr(0, client_id_digits);
  const bool sent = channel.send_connect(client_id, login_text(credentials.username),
                                         login_text(credentials.password), keepalive_s) == MqttError::none;
  // The channel wiped the packet; the login goes too, whether or not it was sent.
  anycubic::erase(credentials.username.data(), credentials.username.size());
  // Only the login is erased: receive_publish() still passes the credentials object on to the
  // report reader.
  anycubic::erase(credentials.password.data(), credentials.password.size());
  state = State::connect_sent;
  return sent;
}

bool AnycubicSession::Impl::pump() {
  if (state == State::idle) {
    if (!connect_tls()) {
      // Whatever failed (the gate, TCP, the handshake, the pin), the
      // printer's key was not proven.
      note("server_trust", "verification_failed");
      return false;
    }
    note("server_trust", "pinned");
    const std::string_view version = tls->protocol_version();
    const std::string_view cipher = tls->cipher_name();
    if (!version.empty() && !cipher.empty()) {
      std::string text =
          R"({"stage":"tls_negotiated","scope":"mqtt","same_mqtt_session":true,"outcome":"accepted","tls_version":")";
      text.append(version).append(R"(","cipher":")").append(cipher).append(R"("})");
      trace.message("tcp", "internal", text, "");
    }
    // The state is now connect_sent, so later polls skip this block and the connection is
    // attempted once per session.
    if (!login()) return false;
  }

  if (channel.receive([this](std::string_view packet) { return receive(packet); }) != MqttError::none) return false;

  // Read after receive(), which may stamp last_valid_status; an earlier reading could be smaller,
  // and the unsigned difference would wrap into a false timeout.
  const std::uint64_t now = now_ms();
  // Before the first valid report the limit counts from start(), so the time spent on connecting
  // and login is part of the 18 s. Afterwards each valid report starts the 120 s anew.
  if (!report_seen ? now - started_at >= first_report_ms : now - last_valid_status >= report_silence_ms) {
    note("valid_status", "timeout");
    return false;
  }
  // Queries and pings wait for the subscription, since answers to earlier queries could be missed.
  if (state != State::streaming) return true;

  if (now >= next_query_at && !query(now)) return false;
  if (now >= next_ping_at) {
    if (!transmit(mqtt_msg_pingreq(channel.codec()))) return false;
    next_ping_at = now + ping_interval_ms;
  }
  // Until a valid report arrives the snapshot stays at connecting, even though the subscription
  // stands.
  if (report_seen) {
    snapshot.connection = ConnectionState::online;
    snapshot.updated_at_ms = last_valid_status;
    snapshot.job = reports.snapshot(now);
    snapshot.job.available = true;
  }
  // The advertised URL must match this printer's address, port and path exactly, so a report
  // cannot direct the client to another host. The flag is set before the call, which makes it one
  // attempt per session whatever the outcome; that attempt blocks this poll for up to about 3 s.
  if (media && !camera_sampled &&
      reports.camera_url() == "http://" + endpoint.address + ":" + std::to_string(anycubic_camera_port) + "/flv") {
    camera_sampled = true;
    Endpoint camera;
    camera.address = endpoint.address;
    camera.port = anycubic_camera_port;
    observe_anycubic_flv(camera, trace);
  }
  return true;
}

bool AnycubicSession::Impl::receive(std::string_view packet) {
  if (!mqtt_has_valid_msg_hdr(packet)) return false;
  switch (state) {
    case State::connect_sent: {
      const MqttConnack outcome = mqtt_connack_outcome(packet);
      // A refused login is recorded separately, as it calls for other credentials rather than
      // another try; both kinds of refusal end the session.
      if (outcome == MqttConnack::login_refused) trace.authorization("mqtt");
      if (outcome != MqttConnack::accepted) return false;
      // The "#" wildcard covers every topic below the prefix, so one filter at QoS 0 is enough and
      // the SUBACK must grant exactly one.
      const std::string filter = report_prefix + "#";
      const std::array<mqtt_topic_filter, 1> filters{{{filter, 0}}};
      state = State::subscribe_sent;
      return transmit(mqtt_msg_subscribe(channel.codec(), filters, subscribe_id));
    }
    case State::subscribe_sent:
      if (mqtt_packet_type(packet) != MqttPacketType::suback ||
          !mqtt_suback_grants_qos0(packet, subscribe_id, 1)) {
        return false;
      }
      state = State::streaming;
      note("mqtt_subscription", "accepted");
      return true;
    case State::streaming:
      // A PINGRESP has no body, so it is exactly its two header bytes. Anything else but a PUBLISH
      // ends the session.
      if (mqtt_packet_type(packet) == MqttPacketType::pingresp && packet.size() == 2) return true;
      if (mqtt_packet_type(packet) != MqttPacketType::publish) return false;
      return receive_publish(packet);
    default:
      return false;
  }
}

bool AnycubicSession::Impl::receive_publish(std::string_view packet) {
  const MqttPublishView publish = mqtt_read_publish(packet);
  const MqttNews news = mqtt_qos0_news(publish, max_payload_bytes);
  // An ignored message keeps the session alive, while any other verdict but take ends it.
  if (news != MqttNews::take) return news == MqttNews::ignore;
  const std::string_view topic = publish.topic;
  const std::string_view payload = publish.payload;
  const std::optional<std::string_view> suffix = anycubic::report_suffix(topic, report_prefix);
  if (!suffix) return true;
  // Traced before it is parsed, so reports that consume() turns down are recorded too. The topic
  // is rebuilt from model id and suffix because the real prefix is made with the device id.
  trace.message("mqtt", "receive", payload, anycubic::traced_report_topic(identity.model_id, *suffix));
  const std::uint64_t now = now_ms();
  // A report that is not accepted is no error, but it does not extend the silence limit either.
  if (reports.consume(topic, payload, identity, credentials, now)) {
    if (!report_seen) note("valid_status", "parsed");
    report_seen = true;
    last_valid_status = now;
  }
  return true;
}

bool AnycubicSession::Impl::query(std::uint64_t now) {
  const Query kind = reads[burst_position];
  // The counter runs on across bursts, so ids do not repeat within a session: "qv-1" to "qv-6" for
  // the first burst, then "qv-7".
  const std::string message_id = "qv-" + std::to_string(++query_counter);
  const std::optional<std::string> text = anycubic::query(kind, wall_clock_ms(), message_id);
  if (!text) return false;
  const std::string_view type = anycubic::query_type(kind);
  std::uint16_t id = 0;
  if (!transmit(mqtt_msg_publish(channel.codec(), command_prefix + std::string(type), *text, 0, false, id))) {
    return false;
  }
  trace.message("mqtt", "send", *text, anycubic::traced_command_topic(identity.model_id, type));
  const std::uint32_t position = burst_position;
  burst_position = (burst_position + 1) % static_cast<std::uint32_t>(reads.size());
  if (position == 0) burst_started_at = now;
  // The pause after the last query counts from the start of the burst, not its end. A burst begun
  // at 1000 ms sends at 1000, 1250, 1500, 1750, 2000 and 2250 at the earliest, and the next begins
  // at 31000.
  next_query_at = position + 1 == reads.size() ? burst_started_at + burst_interval_ms : now + query_spacing_ms;
  return true;
}

AnycubicSession::AnycubicSession() = default;

AnycubicSession::~AnycubicSession() = default;

bool AnycubicSession::start(const Endpoint& endpoint, const PrinterProfile& profile, bool media) {
  // The old session ends first, with its DISCONNECT if it was logged in. A start that fails below
  // therefore leaves no session, and poll() returns an empty snapshot.
  impl_.reset();
  // General profile fields have their own meaning here: access_code holds the TLS key pin, api_key
  // the device id in the topics, and the HTTP user name and password are the MQTT login. All are
  // checked before anything is sent.
  if (endpoint.port != anycubic::info_port || profile.protocol != PrinterProtocol::anycubic_kobra_signed ||
      !local_peer(endpoint.address) || !tessaline::platform::bounded_json::ascii_id(profile.api_key, 64) ||
      !valid_key_pin(profile.access_code) ||
      !tessaline::platform::prusalink_credential_valid(profile.http_username, anycubic::max_login_bytes) ||
      !tessaline::platform::prusalink_credential_valid(profile.http_password, anycubic::max_login_bytes)) {
    return false;
  }
  const std::optional<std::string> model_id = model_id_from_info(endpoint, profile);
  if (!model_id) return false;

  auto stream = std::make_unique<TlsStream>(std::make_unique<TcpStream>(),
                                            std::make_shared<TlsKeyPinPolicy>(profile.access_code), tls_limits);
  // Taken before the move; moving the unique_ptr hands over ownership but leaves the stream at the
  // same address.
  TlsStream* raw = stream.get();
  auto impl = std::make_unique<Impl>(std::move(stream), raw);
  Impl& self = *impl;
  self.endpoint = endpoint;
  self.media = media;
  self.identity.host = endpoint.address;
  self.identity.model_id = *model_id;
  self.identity.model_name = profile.model;
  self.identity.cn = profile.serial;
  self.credentials.device_id = profile.api_key;
  copy_login(profile.http_username, self.credentials.username);
  copy_login(profile.http_password, self.credentials.password);
  self.report_prefix = anycubic::report_prefix(*model_id, profile.api_key);
  self.command_prefix = anycubic::command_prefix(*model_id, profile.api_key);
  self.snapshot.printer_id = profile.id;
  self.snapshot.connection = ConnectionState::connecting;
  // Set after the "/info" request, so the time that request took does not count against the first
  // report.
  self.started_at = now_ms();
  self.next_ping_at = self.started_at + ping_interval_ms;
  impl_ = std::move(impl);
  return true;
}

PrinterSnapshot AnycubicSession::poll() {
  if (!impl_) return PrinterSnapshot{};
  Impl& self = *impl_;
  // On failure only the connection state and time change, so the last known job stays in the
  // snapshot. Later polls return it as it is without touching the network.
  if (self.state != State::closed && !self.pump()) {
    self.state = State::closed;
    self.snapshot.connection = ConnectionState::offline;
    self.snapshot.updated_at_ms = now_ms();
    self.close();
  }
  return self.snapshot;
}

}  // namespace desktop
