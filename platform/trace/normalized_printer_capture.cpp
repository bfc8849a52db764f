#include "platform/trace/normalized_printer_capture.h"

#include <memory>
#include <new>
#include <string>

#include "core/documents/unified_nozzles_materials.h"
#include "platform/trace/diagnostic_transport_trace.h"

namespace tessaline::platform {

void capture_normalized_printer(const core::PrinterProfile& profile,
                                const NormalizedPrinterFill& fill, std::string_view protocol) {
  // The view is large; a printer that is going away must not take the
  // engine down with it when memory is short.
  std::unique_ptr<core::UnifiedPrinterView> view(new (std::nothrow) core::UnifiedPrinterView());
  if (!view || !fill) return;
  fill(*view);
  if (view->connection != core::ConnectionState::online ||
      view->connection_printer_id != profile.id) {
    return;
  }
  view->id = profile.id;
  view->protocol = profile.protocol;
  view->manufacturer = profile.manufacturer;
  view->detail_level = 1;
  view->stale = false;

  DiagnosticTransportTrace trace(protocol);
  trace.message("discovery", "internal",
                "{\"normalized_materials\":" + core::unified_api_materials_json(*view) + "}", "");
  trace.message("discovery", "internal",
                "{\"normalized_nozzles\":" + core::unified_api_nozzles_json(*view) + "}", "");
}

}  // namespace tessaline::platform
