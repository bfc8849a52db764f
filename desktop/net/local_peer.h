#pragma once
// The gate every printer connection passes: the engine talks only to hosts on
// a LAN this machine is directly attached to.
#include <string_view>

namespace desktop {

// True only for a private or link-local IPv4 literal that is not this
// machine's own address, is a valid host of an up LAN interface's subnet, is
// routed directly (no gateway) through an interface, and towards which the
// kernel would pick a LAN interface's address as the source. Sends nothing.
bool local_peer(std::string_view address);

}  // namespace desktop
