/*
 * Identifies the printer behind an HTTP origin by asking a few paths in a fixed order and stopping
 * at the first conclusive answer. Moonraker is tried first and, once its signature is seen, a
 * helper fills in maker and model. Otherwise the reply to /api/version steers the rest: it may
 * settle the matter, call for a status request, or lead to the index page. Every request goes
 * through one small wrapper that carries the origin, clock and cancel predicate, and each gets an
 * absolute deadline capped by the caller's.
 */
#include "platform/discovery/http_identity_probe.h"

#include <algorithm>

#include "core/text/utf8_text.h"

#include "platform/discovery/discovery_recognisers.h"
#include "platform/http/http_client_request.h"
#include "platform/printers/moonraker/moonraker_identity.h"
#include "platform/printers/prusalink/prusalink_parsers.h"

namespace tessaline::platform {
namespace {

using tessaline::core::PrinterProtocol;

// Body caps in bytes, followed by step budgets in milliseconds. The index cap equals the largest
// index page that the PrusaLink check accepts.
constexpr std::uint64_t json_cap = 16384;
constexpr std::uint64_t config_cap = 8192;
constexpr std::uint64_t index_cap = 65536;
constexpr std::uint64_t info_ms = 1200;
constexpr std::uint64_t moonraker_ms = 2000;
constexpr std::uint64_t config_ms = 1000;
constexpr std::uint64_t version_ms = 1800;
constexpr std::uint64_t status_ms = 3500;
constexpr std::size_t identity_text_cap = 80;

// The per-step budget never reaches past the probe's own deadline.
std::uint64_t budget(std::uint64_t now, std::uint64_t span, std::uint64_t deadline) {
  // Returns a point in time, not a duration: now 5000, span 1200 and deadline 5600 give 5600, not
  // 6200.
  return std::min(now + span, deadline);
}

// A reply whose body a recogniser may read.
bool usable(const PrusaLinkHttpResponse& response) {
  // Only status 200 passes. The ranged printer.cfg request may also be answered with 206 and
  // therefore has its own test.
  return response.error == PrusaLinkError::None && response.http_status == 200 &&
         plain_content_encoding(response.content_encoding);
}

PrinterDiscoveryIdentity bare(PrinterProtocol protocol, std::string model = {}) {
  PrinterDiscoveryIdentity identity;
  identity.protocol = protocol;
  identity.model = std::move(model);
  identity.supported = true;
  return identity;
}

// At most 80 bytes of a printer's text. The cut backs off to a character
// boundary and text that is not UTF-8 is dropped: the identity ends up in
// JSON lines, which a parent cannot read with broken UTF-8 in them.
std::string first_bytes(const std::string& text) {
  // The whole text is checked before the cut, so one bad byte anywhere empties the field. An
  // 81-byte text ending in a two-byte character comes back as 79 bytes.
  if (!tessaline::core::valid_utf8(text)) return {};
  return std::string(tessaline::core::utf8_prefix(text, identity_text_cap));
}

// Holds references to everything but the deadline, so it must not outlive the arguments of the
// discover_http_printer call that builds it.
class Chain {
 public:
  Chain(PrusaLinkHttpTransport& transport, const std::string& origin, std::uint64_t deadline,
        const std::function<std::uint64_t()>& clock, const std::function<bool()>& cancel)
      : transport_(transport), origin_(origin), deadline_(deadline), clock_(clock), cancel_(cancel) {}

  // The deadline is an absolute time from budget, not a span. The path brings its own leading
  // slash, which is why the origin must not end in one.
  PrusaLinkHttpResponse get(const char* path, std::uint64_t cap, std::uint64_t deadline,
                            std::optional<std::uint64_t> range_offset = std::nullopt,
                            std::uint32_t range_length = 0) {
    PrusaLinkHttpRequest request;
    request.url = origin_ + path;
    request.max_bytes = cap;
    request.deadline_ms = deadline;
    request.range_offset = range_offset;
    request.range_length = range_length;
    return transport_.get(request, cancel_);
  }

  std::uint64_t now() const { return clock_(); }
  // An empty predicate means the probe cannot be cancelled; calling an empty std::function would
  // throw.
  bool cancelled() const { return cancel_ && cancel_(); }
  std::uint64_t deadline() const { return deadline_; }

 private:
  PrusaLinkHttpTransport& transport_;
  const std::string& origin_;
  std::uint64_t deadline_;
  const std::function<std::uint64_t()>& clock_;
  const std::function<bool()>& cancel_;
};

// Always returns a Moonraker identity, because the signature has already been seen: failed
// requests only leave the model or brand empty.
PrinterDiscoveryIdentity moonraker_printer(Chain& chain) {
  PrinterDiscoveryIdentity identity = bare(PrinterProtocol::moonraker);
  // Both requests share this budget. Starting at 10000 with a distant deadline, it ends at 12000
  // while printer.cfg may take until about 11000, which leaves time for the object list.
  const std::uint64_t moonraker_budget = budget(chain.now(), moonraker_ms, chain.deadline());

  // Asks for the first 8192 bytes only. A server that ignores the range answers 200 instead of
  // 206, so both are accepted.
  const PrusaLinkHttpResponse config =
      chain.get("/server/files/config/printer.cfg", config_cap,
                budget(chain.now(), config_ms, moonraker_budget), 0,
                static_cast<std::uint32_t>(config_cap));
  const bool config_usable = config.error == PrusaLinkError::None &&
                             (config.http_status == 200 || config.http_status == 206) &&
                             plain_content_encoding(config.content_encoding);
  const std::string config_text = config_usable ? config.body : std::string();

  moonraker_identity::Identity result = moonraker_identity::identify(config_usable, config_text, {});
  // The object list only helps when printer.cfg left the maker or model open.
  if ((result.model.empty() || result.brand.empty()) && !chain.cancelled() &&
      chain.now() < moonraker_budget) {
    const PrusaLinkHttpResponse objects = chain.get("/printer/objects/list", json_cap, moonraker_budget);
    // The second pass gets the config text again because its result replaces the first one
    // entirely. If the list is unusable, the first result stands.
    if (usable(objects)) result = moonraker_identity::identify(config_usable, config_text, objects.body);
  }
  identity.model = first_bytes(result.model);
  identity.brand = first_bytes(result.brand);
  return identity;
}

}  // namespace

std::optional<PrinterDiscoveryIdentity> discover_http_printer(
    PrusaLinkHttpTransport& transport, const std::string& origin,
    std::optional<PrinterProtocol> hint, std::uint64_t deadline_ms,
    const std::function<std::uint64_t()>& clock, const std::function<bool()>& cancel) {
  Chain chain(transport, origin, deadline_ms, clock, cancel);

  // A failed or foreign reply here is not final; the chain goes on to /api/version.
  const PrusaLinkHttpResponse info =
      chain.get("/server/info", json_cap, budget(chain.now(), info_ms, deadline_ms));
  if (chain.cancelled()) return std::nullopt;
  if (usable(info) && discovery_moonraker_signature(info.body)) return moonraker_printer(chain);
  if (chain.now() >= deadline_ms) return std::nullopt;

  // Also serves the index request further down. Set at 1000 it ends at 2800, so a version reply
  // that arrives at 2500 leaves the index page 300 ms.
  const std::uint64_t version_budget = budget(chain.now(), version_ms, deadline_ms);
  const PrusaLinkHttpResponse version = chain.get("/api/version", json_cap, version_budget);
  std::optional<PrinterDiscoveryIdentity> recognised;
  if (usable(version)) recognised = discovery_http_identity(version.body);
  if (chain.cancelled()) return std::nullopt;

  // For OctoPrint the version body is proof enough, unlike for TinyMaker below.
  if (recognised && recognised->protocol == PrinterProtocol::octoprint) return recognised;
  if (recognised && recognised->protocol == PrinterProtocol::tinymaker) {
    // The version text alone is easy to copy; the status shape proves it.
    const PrusaLinkHttpResponse status =
        chain.get("/api/status", json_cap, budget(chain.now(), status_ms, deadline_ms));
    if (chain.cancelled()) return std::nullopt;
    // A status that fails the test ends the probe with nothing; the PrusaLink checks are not tried
    // for such a host.
    if (usable(status) && discovery_tinymaker_status(status.body)) return recognised;
    return std::nullopt;
  }

  // An OctoPrint behind an API key refuses /api/version; only an
  // advertisement that named OctoPrint lets that refusal count.
  if (hint == PrinterProtocol::octoprint && version.error == PrusaLinkError::None &&
      (version.http_status == 401 || version.http_status == 403)) {
    return bare(PrinterProtocol::octoprint, "OctoPrint");
  }

  // Without an index page this accepts a 200 body recognised as PrusaLink or, given the hint, a
  // 401 with any Digest challenge. In the 401 case nothing was recognised from the body, so a bare
  // identity is returned.
  if (prusalink_discovery_identity(version, nullptr, hint == PrinterProtocol::prusalink)) {
    if (recognised) return recognised;
    return bare(PrinterProtocol::prusalink);
  }

  // A Digest challenge without a PrusaLink advertisement: the open index
  // page must carry PrusaLink's own markers too.
  if (version.http_status == 401) {
    if (chain.cancelled()) return std::nullopt;
    const PrusaLinkHttpResponse index = chain.get("/", index_cap, version_budget);
    if (chain.cancelled()) return std::nullopt;
    // Passes false because the any-digest case has been decided above; here the realm and the page
    // must both match.
    if (prusalink_discovery_identity(version, &index, false)) return bare(PrinterProtocol::prusalink);
  }
  return std::nullopt;
}

}  // namespace tessaline::platform
