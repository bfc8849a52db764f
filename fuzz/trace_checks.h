#pragma once
// Reading back what the trace sink queued, and the one rule every record
// obeys: no secret in it, whatever the printer sent.
#include <cjson/cJSON.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/model/printer_protocol.h"
#include "core/trace/trace_sink.h"
#include "fuzz/fuzz_check.h"

namespace fuzz {

// Secrets as printers and users have them: an API key, a password that
// needs escaping in JSON and in URLs, an access code, a key fingerprint.
inline constexpr std::array<std::string_view, 4> trace_secrets{
    "AkJ3-9fQz_Lm2024xY",
    "p@ss\"w\\rd/\xc3\xbc \xe2\x82\xac",
    "Zx7Q1mB9",
    "9f86d081884c7d659a2feaa0c55ad015",
};

// The families whose trace rules differ, and the plain HTTP ones.
inline constexpr std::array<tessaline::core::PrinterProtocol, 8> trace_protocols{
    tessaline::core::PrinterProtocol::prusalink,  tessaline::core::PrinterProtocol::moonraker,
    tessaline::core::PrinterProtocol::bambu_lan,  tessaline::core::PrinterProtocol::anycubic_kobra_signed,
    tessaline::core::PrinterProtocol::elegoo_sdcp, tessaline::core::PrinterProtocol::elegoo_cc2,
    tessaline::core::PrinterProtocol::octoprint,  tessaline::core::PrinterProtocol::tinymaker,
};

// Every string value and member name of the record, decoded. The record's
// text itself is no test: a control byte 0x19 before "f86d..." is written as
// a backslash, "u0019", "f86d...", which spells a hexadecimal secret
// without holding it.
inline void check_strings(const cJSON* node, std::string_view secret) {
  if (node->string != nullptr) FUZZ_CHECK(std::string_view(node->string).find(secret) == std::string_view::npos);
  if (cJSON_IsString(node) && node->valuestring != nullptr) {
    FUZZ_CHECK(std::string_view(node->valuestring).find(secret) == std::string_view::npos);
  }
  for (const cJSON* child = node->child; child != nullptr; child = child->next) check_strings(child, secret);
}

// Every queued record, put together from the pieces read hands out, and
// acknowledged: the queue is empty afterwards.
inline std::map<std::uint64_t, std::string> drain(tessaline::core::TraceSink& sink, std::uint64_t token) {
  std::map<std::uint64_t, std::string> records;
  std::uint64_t ack = 0;
  std::uint64_t offset = 0;
  for (int round = 0; round < 4096; ++round) {
    const tessaline::core::TraceBatch batch = sink.read(ack, 65536, token, offset);
    if (batch.pieces.empty()) break;
    for (const auto& piece : batch.pieces) {
      std::string& text = records[piece.seq];
      FUZZ_CHECK(piece.offset == text.size());
      text += piece.text;
      FUZZ_CHECK(text.size() <= piece.total);
      if (text.size() == piece.total) {
        ack = piece.seq;
        offset = 0;
      } else {
        offset = text.size();
      }
    }
  }
  FUZZ_CHECK(sink.queued_bytes() == 0);
  return records;
}

}  // namespace fuzz
