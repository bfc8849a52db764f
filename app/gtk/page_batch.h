#pragma once
// The argument of one delivery call to the page: {"value": the JSON array of
// the batch's message texts}. Those texts may hold a secret (a printer
// credential, the cloud id's secret), as the outbox they come from assumes:
// the array is built in one buffer reserved to its whole length, the
// variant's bytes are buffers of ours, and each is wiped when released.
#include <glib.h>

#include <string>
#include <vector>

namespace app {

// A full (not floating) reference; the caller unrefs it.
GVariant* page_batch_arguments(const std::vector<std::string>& messages);

}  // namespace app
