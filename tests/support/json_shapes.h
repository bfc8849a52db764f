#pragma once
// JSON texts of a chosen depth or width, for tests of the parse limits.
#include <string>

namespace json_test {

// `levels` objects nested in one another around the number 1.
inline std::string nested_objects(int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += "{\"a\":";
  s += "1";
  for (int i = 0; i < levels; ++i) s += "}";
  return s;
}

// One object with the members "k0":0 to "k<count-1>":<count-1>.
inline std::string object_with_members(int count) {
  std::string s = "{";
  for (int i = 0; i < count; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  return s + "}";
}

// An array of `count` zeros.
inline std::string array_of(int count) {
  std::string s = "[";
  for (int i = 0; i < count; ++i) s += i ? ",0" : "0";
  return s + "]";
}

}  // namespace json_test
