#pragma once
// Who made a Moonraker (Klipper) printer, derived from the metadata lines of
// its printer.cfg and a few factory-configuration signatures in printer.cfg
// or its object list. Pure: no I/O, no clock, no state.
#include <string>

namespace tessaline::platform::moonraker_identity {

struct Identity {
  std::string brand;
  std::string model;
  std::string brand_key;  // lower-case key from brand_for, or empty
  std::string evidence;   // why this identity was chosen, or empty
};

// `config` is printer.cfg (empty when unread, with config_valid false);
// `objects` is the body of the objects list (empty when not fetched).
Identity identify(bool config_valid, const std::string& config, const std::string& objects);

// Value of the first "name: value" line (optionally commented with "#")
// whose name equals the key, ignoring ASCII case; empty when none does.
std::string config_metadata(const std::string& config, std::string key);

// Lower-case brand key of a brand text, or empty.
std::string brand_for(std::string text);

// The text without leading and trailing ASCII white space.
std::string trim(std::string text);

}  // namespace tessaline::platform::moonraker_identity
