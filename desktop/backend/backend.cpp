#include "desktop/backend/backend.h"

#include <chrono>
#include <optional>
#include <utility>

#include "core/text/secure_wipe.h"
#include "core/documents/unified_printer_view.h"
#include "desktop/crypto/digest_md5.h"
#include "desktop/clock/engine_clock.h"
#include "desktop/backend/http_poll_snapshot.h"
#include "desktop/net/local_peer.h"
#include "desktop/crypto/random_cnonce.h"
#include "desktop/lines/status_lines.h"
#include "platform/trace/normalized_printer_capture.h"

namespace desktop {
namespace {

using tessaline::core::ConnectionState;
using tessaline::core::PrinterProfile;
using tessaline::core::PrinterProtocol;
using tessaline::core::PrinterSnapshot;
using tessaline::platform::DiagnosticCandidate;
using tessaline::platform::DiagnosticDiscovery;

// Families that cannot be observed without something the user must supply,
// whatever the lane that found them said.
bool protocol_needs_credentials(PrinterProtocol protocol) {
  return protocol == PrinterProtocol::bambu_lan || protocol == PrinterProtocol::prusalink ||
         protocol == PrinterProtocol::octoprint ||
         protocol == PrinterProtocol::anycubic_kobra_signed;
}

DiagnosticCandidate candidate_of(const Located& printer, std::uint32_t printer_id) {
  const tessaline::platform::PrinterDiscoveryIdentity& identity = printer.identity;
  DiagnosticCandidate candidate;
  PrinterProfile& profile = candidate.profile;
  profile.id = printer_id;
  profile.protocol = identity.protocol;
  profile.endpoint = printer.endpoint.origin();
  profile.serial = identity.serial;
  if (printer.network_identity != identity.serial) profile.network_identity = printer.network_identity;
  profile.model = identity.model;
  profile.manufacturer = identity.brand;
  profile.display_name = identity.model.empty() ? protocol_name(identity.protocol) : identity.model;
  candidate.needs_credentials =
      printer.credentials_hint || protocol_needs_credentials(identity.protocol);
  candidate.model_id = identity.model_id;
  candidate.firmware_version = identity.firmware_version;
  candidate.control_mode = identity.control_mode;
  candidate.evidence = identity.evidence;
  candidate.advertised_model = identity.advertised_model;
  candidate.supported = identity.supported;
  candidate.eligible = identity.eligible;
  return candidate;
}

}  // namespace

Backend::Backend(DiscoverPrinters discover) : find_(std::move(discover)) {}

Backend::~Backend() { tessaline::core::wipe_credentials(profile_); }

bool Backend::discover(const tessaline::platform::DiagnosticRequest& request) {
  discovery_cancelled_ = false;
  // Assigning the new future releases the old one, which waits for its task.
  discovery_task_ = std::async(std::launch::async, find_, request.target, request.port);
  return true;
}

DiagnosticDiscovery Backend::discovery() {
  DiagnosticDiscovery result;
  if (!discovery_task_.valid() ||
      discovery_task_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return result;
  }
  // Released before the result is read, so a task that threw is not held.
  std::future<DiscoveryResult> finished = std::move(discovery_task_);
  DiscoveryResult found = finished.get();
  result.incomplete = found.incomplete;
  located_ = std::move(found.located);
  result.done = true;
  result.percent = 100;
  if (discovery_cancelled_) return result;
  result.candidates.reserve(located_.size());
  for (std::size_t i = 0; i < located_.size(); ++i) {
    result.candidates.push_back(candidate_of(located_[i], static_cast<std::uint32_t>(i + 1)));
  }
  return result;
}

void Backend::cancel_discovery() { discovery_cancelled_ = true; }

bool Backend::discovering() const { return discovery_task_.valid(); }

bool Backend::connect(const PrinterProfile& profile, bool media) {
  if (profile.id == 0 || profile.id > located_.size()) return false;
  const Located& printer = located_[profile.id - 1];
  // The profile must still name the printer discovery found there.
  if (printer.endpoint.origin() != profile.endpoint) return false;
  if (!local_peer(printer.endpoint.address)) return false;

  tessaline::core::wipe_credentials(profile_);
  profile_ = profile;
  media_ = media;
  // A connect that was refused leaves its client behind; it must not be
  // polled in place of this printer's, nor outlive the transport it uses.
  close_sessions();
  transport_ = std::make_unique<Http>(printer.endpoint);
  if (!open_session(printer)) return false;

  running_ = true;
  next_poll_ms_ = 0;
  snapshot_ = PrinterSnapshot{};
  print_observing(profile_.protocol, profile_.id);
  return true;
}

// Builds and starts the session or client of the profile's protocol. A
// refusal leaves what was already replaced in place for stop to close.
bool Backend::open_session(const Located& printer) {
  switch (profile_.protocol) {
    case PrinterProtocol::moonraker:
      moonraker_ = MoonrakerSession{};
      return true;
    case PrinterProtocol::bambu_lan:
      // desktop::BambuSession plugs in here: start(printer.endpoint.address, profile_, media_).
      return false;
    case PrinterProtocol::prusalink: {
      prusalink_ = std::make_unique<tessaline::platform::PrusaLinkClient>(*transport_, digest_md5, now_ms,
                                                                          random_cnonce);
      tessaline::platform::PrusaLinkCredentials credentials;
      credentials.kind = profile_.http_auth_mode;
      credentials.username = profile_.http_username;
      credentials.password = profile_.http_password;
      credentials.api_key = profile_.api_key;
      return prusalink_->configure(printer.endpoint.origin(), std::move(credentials), profile_.id, false);
    }
    case PrinterProtocol::elegoo_sdcp:
    case PrinterProtocol::uniformation_sdcp:
      // desktop::SdcpSession plugs in here: start(printer.endpoint, profile_, printer.network_identity, media_).
      return false;
    case PrinterProtocol::elegoo_cc2:
      if (printer.identity.control_mode != "lan") return false;
      // desktop::Cc2Session plugs in here: start(printer.endpoint, profile_).
      return false;
    case PrinterProtocol::tinymaker:
      tinymaker_ = std::make_unique<tessaline::platform::TinyMakerClient>(*transport_, now_ms);
      return tinymaker_->configure(printer.endpoint.origin(), profile_.id, false);
    case PrinterProtocol::octoprint:
      octoprint_ = std::make_unique<tessaline::platform::OctoPrintClient>(*transport_, now_ms);
      return octoprint_->configure(printer.endpoint.origin(), profile_.api_key, profile_.id, false);
    case PrinterProtocol::anycubic_kobra_signed:
      if (printer.identity.control_mode != "lan") return false;
      // desktop::AnycubicSession plugs in here: start(printer.endpoint, profile_, media_).
      return false;
    default:
      return false;
  }
}

void Backend::stop() {
  if (running_ && snapshot_.connection == ConnectionState::online) {
    tessaline::platform::capture_normalized_printer(
        profile_,
        [this](tessaline::core::UnifiedPrinterView& view) {
          view.connection_printer_id = snapshot_.printer_id;
          view.connection = snapshot_.connection;
          view.connection_message = snapshot_.message;
          view.job = snapshot_.job;
          view.updated_at_ms = snapshot_.updated_at_ms;
        },
        protocol_name(profile_.protocol));
  }
  running_ = false;
  // moonraker_ stays, as do located_ and snapshot_.
  close_sessions();
  transport_.reset();
  tessaline::core::wipe_credentials(profile_);
  profile_ = PrinterProfile{};
}

void Backend::close_sessions() {
  // In this order: cc2_, bambu_, anycubic_, sdcp_, then
  tinymaker_.reset();
  octoprint_.reset();
  prusalink_.reset();
}

bool Backend::running() const { return running_; }

PrinterSnapshot Backend::printer() {
  const std::uint64_t now = now_ms();
  if (!running_ || now < next_poll_ms_) return snapshot_;
  // The first session present is polled:
  //   cc2_, anycubic_, bambu_: snapshot_ = poll(); next poll after mqtt_poll_ms.
  //   sdcp_: snapshot_ = poll(); next poll after sdcp_poll_ms.
  //   HTTP, deadline now + http_poll_deadline_ms: tinymaker_, octoprint_, prusalink_, else
  //   moonraker_ when the profile is Moonraker; snapshot_ = http_poll_snapshot(...) stamped
  //   after the poll; next poll after http_poll_ms.
  const std::uint64_t deadline = now + http_poll_deadline_ms;
  const tessaline::platform::PrusaLinkCancel never_cancel = [] { return false; };
  std::optional<tessaline::platform::PrusaLinkPollResult> polled;
  if (tinymaker_) {
    polled = tinymaker_->poll(deadline, never_cancel);
  } else if (octoprint_) {
    polled = octoprint_->poll(deadline, never_cancel);
  } else if (prusalink_) {
    polled = prusalink_->poll(deadline, never_cancel, true, [this] { return media_; });
  } else if (transport_ && profile_.protocol == PrinterProtocol::moonraker) {
    polled = moonraker_.poll(*transport_, profile_, deadline);
  }
  if (polled) {
    const tessaline::platform::PrusaLinkPollResult& result = *polled;
    const PrinterSnapshot* sample = result.sample ? &*result.sample : nullptr;
    snapshot_ = http_poll_snapshot(result.error, sample, profile_.id, now_ms());
    next_poll_ms_ = now + http_poll_ms;
  }
  return snapshot_;
}

}  // namespace desktop
