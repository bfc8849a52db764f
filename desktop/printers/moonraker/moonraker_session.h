#pragma once
// Observes one Moonraker (Klipper) printer over its HTTP API. The first poll
// introduces itself, reads the printer's object list and printer.cfg
// identity; every poll then sends one object query naming exactly the
// objects this printer has, plus the file's metadata when the printed file
// changes. No thread, socket or lock: the transport comes with each poll.
#include <cstdint>
#include <string>

#include "core/model/printer_profile.h"
#include "platform/http/http_printer_records.h"
#include "platform/printers/moonraker/moonraker_objects.h"
#include "platform/http/prusalink_http.h"

namespace desktop {

struct MoonrakerSession {
  bool initialised = false;  // the introduction, object-list and identity steps are behind us
  tessaline::platform::MoonrakerObjectInventory inventory;
  std::string file_name;                // print_stats file of the last accepted status
  std::uint32_t estimated_seconds = 0;  // that file's metadata; 0: none
  std::uint16_t total_layers = 0;       // that file's metadata; 0: none

  // One poll. Requests go to profile.endpoint + path, with "X-Api-Key" when
  // the profile has a key; deadline_ms is absolute on the engine clock.
  // Outcomes: None with a sample; AuthRejected on 401 or 403; TransportFailed
  // when the object query got no 200; BadResponse when its body is no ready
  // status.
  tessaline::platform::PrusaLinkPollResult poll(tessaline::platform::PrusaLinkHttpTransport& transport,
                                                const tessaline::core::PrinterProfile& profile,
                                                std::uint64_t deadline_ms);
};

}  // namespace desktop
