#pragma once
// Helpers for tests that drive the backend and the run loop in-process: a
// scripted discovery, pipes standing in for standard input and output, and
// readers of the engine's stderr lines.
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/json_tree.h"
#include "core/model/printer_protocol.h"
#include "desktop/backend/backend.h"
#include "desktop/discovery/discovery_records.h"

namespace run_test {

// Documentation address (TEST-NET-2): the local peer gate refuses it on any
// machine, so no connection is ever attempted and nothing is sent.
inline constexpr const char* unreachable_address = "198.51.100.7";

inline desktop::Located located(tessaline::core::PrinterProtocol protocol, std::uint16_t port,
                                const std::string& model = {},
                                const std::string& address = unreachable_address) {
  desktop::Located printer;
  printer.endpoint.address = address;
  printer.endpoint.port = port;
  printer.identity.protocol = protocol;
  printer.identity.model = model;
  printer.identity.supported = true;
  return printer;
}

// A discovery that finds `printers` at once.
inline desktop::DiscoverPrinters finds(std::vector<desktop::Located> printers,
                                       bool incomplete = false) {
  return [printers, incomplete](const std::string&, std::uint16_t) {
    desktop::DiscoveryResult result;
    result.located = printers;
    result.incomplete = incomplete;
    return result;
  };
}

class Pipe {
 public:
  Pipe() { ok_ = ::pipe(fds_) == 0; }
  ~Pipe() {
    close_reader();
    close_writer();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool ok() const { return ok_; }
  int reader() const { return fds_[0]; }
  int writer() const { return fds_[1]; }
  bool write(const std::string& bytes) {
    return ::write(fds_[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  void close_reader() { close_end(0); }
  void close_writer() { close_end(1); }
  // Everything readable right now, without blocking.
  std::string read_available() {
    std::string out;
    char chunk[65536];
    for (;;) {
      pollfd in{fds_[0], POLLIN, 0};
      if (::poll(&in, 1, 0) <= 0) break;
      const ssize_t n = ::read(fds_[0], chunk, sizeof chunk);
      if (n <= 0) break;
      out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  void close_end(int end) {
    if (fds_[end] >= 0) ::close(fds_[end]);
    fds_[end] = -1;
  }

  int fds_[2] = {-1, -1};
  bool ok_ = false;
};

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines that start with `keyword` and a space.
inline std::vector<std::string> keyword_lines(const std::string& text, const std::string& keyword) {
  std::vector<std::string> found;
  for (const std::string& line : lines_of(text)) {
    if (line.rfind(keyword + " ", 0) == 0) found.push_back(line);
  }
  return found;
}

using Json = tessaline::core::JsonTree;

// The JSON object of a keyword line.
inline Json object_of(const std::string& line) {
  const std::size_t space = line.find(' ');
  return Json(space == std::string::npos ? nullptr : cJSON_Parse(line.c_str() + space + 1));
}

// "state" of each RESULT line by printer id, in line order: "1:failed".
inline std::vector<std::string> result_states(const std::string& text) {
  std::vector<std::string> states;
  for (const std::string& line : keyword_lines(text, "RESULT")) {
    const Json object = object_of(line);
    const cJSON* id = cJSON_GetObjectItemCaseSensitive(object.get(), "printer_id");
    const cJSON* state = cJSON_GetObjectItemCaseSensitive(object.get(), "state");
    states.push_back(std::to_string(cJSON_IsNumber(id) ? id->valueint : -1) + ":" +
                     (cJSON_IsString(state) ? state->valuestring : "?"));
  }
  return states;
}

}  // namespace run_test
