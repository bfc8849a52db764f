#pragma once
// The engine's connection to one Elegoo CC2 printer: MQTT 3.1.1 over TCP
// port 1883, the printer's registration handshake on its own topics, status
// queries and PINGs, and the printer's status pushes, all folded into one
// snapshot by the ElegooCc2Reducer. No thread of its own: every step runs in
// `poll` on the caller's thread and waits only within short budgets.
#include <memory>

#include "core/model/printer_profile.h"
#include "core/model/printer_snapshot.h"
#include "desktop/net/endpoint.h"

namespace desktop {

class Cc2Session {
 public:
  Cc2Session();
  // Closes the connection without a DISCONNECT; wipes the access code and
  // the send buffer.
  ~Cc2Session();
  Cc2Session(const Cc2Session&) = delete;
  Cc2Session& operator=(const Cc2Session&) = delete;

  // Prepares a session to the printer at `endpoint` (port 1883, a local peer)
  // for the profile's printer id, serial, access code and model. False, with
  // nothing kept, for another port, a host the local peer gate refuses or a
  // serial that is not the printer's form. A profile without an access code
  // logs in with the printer's firmware default. Sends nothing: the first
  // poll begins the connection, and each poll waits at most 100 ms for its
  // handshake, so a host that never answers holds no poll.
  bool start(const Endpoint& endpoint, const tessaline::core::PrinterProfile& profile);

  // Runs one pass of the session and returns its snapshot: connecting until
  // the first full status, then online (offline when the printer fell
  // silent). A pass that fails ends the session for good; from then on every
  // poll reports offline at the current time. Without `start`, an empty snapshot.
  tessaline::core::PrinterSnapshot poll();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace desktop
