/*
 * Turns captured text into one record per line, in order, which tests then filter by keyword and
 * query by member name. Lines without JSON are kept, and lookups on them give fallbacks.
 */
#pragma once
// Reads back the engine's keyword lines ("KEYWORD {json}") from captured
// standard error, for the discovery tests.
#include <cjson/cJSON.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace discovery_test {

struct Line {
  std::string keyword;
  // Copies of a Line, such as those with_keyword returns, share one tree; the last one frees it.
  std::shared_ptr<cJSON> json;  // null when the rest is not JSON

  std::string text(const char* key) const {
    const cJSON* item = json ? cJSON_GetObjectItemCaseSensitive(json.get(), key) : nullptr;
    return cJSON_IsString(item) ? item->valuestring : std::string();
  }
  // A real -1 looks the same as a missing or non-numeric member; has() tells whether the key
  // exists.
  double number(const char* key) const {
    const cJSON* item = json ? cJSON_GetObjectItemCaseSensitive(json.get(), key) : nullptr;
    return cJSON_IsNumber(item) ? item->valuedouble : -1;
  }
  bool has(const char* key) const {
    return json && cJSON_GetObjectItemCaseSensitive(json.get(), key) != nullptr;
  }
};

inline std::vector<Line> parse_lines(const std::string& captured) {
  std::vector<Line> out;
  std::istringstream in(captured);
  std::string raw;
  while (std::getline(in, raw)) {
    Line line;
    const std::size_t space = raw.find(' ');
    // Without a space, npos makes substr take the whole line as keyword.
    line.keyword = raw.substr(0, space);
    if (space != std::string::npos) {
      cJSON* parsed = cJSON_Parse(raw.c_str() + space + 1);
      if (parsed != nullptr) line.json.reset(parsed, cJSON_Delete);
    }
    out.push_back(std::move(line));
  }
  return out;
}

inline std::vector<Line> with_keyword(const std::vector<Line>& lines, const std::string& keyword) {
  std::vector<Line> out;
  for (const Line& line : lines) {
    if (line.keyword == keyword) out.push_back(line);
  }
  return out;
}

}  // namespace discovery_test
