#pragma once
// What every HTTP printer connection shares: its own transport bound to the
// printer's endpoint, and the poll step that bounds a client's poll by
// http_poll_deadline_ms and turns its outcome into the snapshot.
#include <cstdint>
#include <string>

#include "core/model/printer_profile.h"
#include "core/model/printer_snapshot.h"
#include "desktop/net/endpoint.h"
#include "desktop/net/http/http.h"
#include "desktop/printers/printer_connection.h"
#include "platform/http/http_printer_records.h"
#include "platform/http/prusalink_http.h"

namespace desktop {

class HttpPrinterConnection : public PrinterConnection {
 public:
  // Polls the family's client with a deadline of now + http_poll_deadline_ms;
  // the snapshot is stamped when the poll is over.
  tessaline::core::PrinterSnapshot poll(const tessaline::core::PrinterProfile& profile,
                                        std::uint64_t now) final;

 protected:
  explicit HttpPrinterConnection(const Endpoint& endpoint);

  Http& transport() { return transport_; }
  // The printer's origin ("http://address[:port]"), for the client's configure.
  const std::string& origin() const { return origin_; }

  // One poll of the family's client, every request of it before
  // `deadline_ms` (engine clock).
  virtual tessaline::platform::PrusaLinkPollResult poll_client(
      const tessaline::core::PrinterProfile& profile, std::uint64_t deadline_ms,
      const tessaline::platform::PrusaLinkCancel& cancel) = 0;

 private:
  std::string origin_;
  // Declared in the base, so the client of the derived class, which holds a
  // reference to it, is destroyed first.
  Http transport_;
};

}  // namespace desktop
