#pragma once
// Evidence of what a host on the SDCP port sent during discovery, without
// its identifiers: the shape of up to four messages, each identifier
// described by type, length and form and numbered by an alias, so that equal
// identifiers read alike across messages and none is ever written out.
#include <cjson/cJSON.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_tree.h"

namespace desktop {

class SdcpObservation {
 public:
  static constexpr std::size_t max_samples = 4;

  // Samples a message that looks like SDCP. A rejected message is always
  // kept: it replaces the last sample when four are held.
  void sample(std::string_view message, bool rejected);
  // {"transport":"websocket","outcome":...,"samples":[...]}; empty without samples.
  std::string finish(const char* outcome) const;
  // "attributes", "status" or "response" for "sdcp/<word>/..." topics; "other".
  static std::string kind(std::string_view topic);
  // Adds the descriptor of `value` (null: nothing) to `parent` under `name`.
  void id(cJSON* parent, const char* name, const cJSON* value);

 private:
  std::vector<tessaline::core::JsonTree> samples_;
  std::vector<std::string> aliases_;
};

}  // namespace desktop
