#pragma once
// The time zones the device offers, as POSIX TZ rules for its clock, and the
// date order its display uses in each. Constant data: the device has no
// zoneinfo, so nothing here reads the machine's time zone files.
#include <cstdint>
#include <span>
#include <string_view>

namespace tessaline::core {

enum class CalendarDateFormat : std::uint8_t {
  day_first = 0,
  month_first = 1,
  year_first = 2,
};

struct TimeZoneRule {
  std::string_view name;  // IANA zone name
  const char* posix;      // POSIX TZ rule
};

// Every zone in the order the device lists them.
std::span<const TimeZoneRule> time_zone_rules();

// The rule of the zone named exactly so; "UTC0" for any other name.
const char* posix_timezone(std::string_view zone);
bool supported_timezone(std::string_view zone);
CalendarDateFormat calendar_date_format(std::string_view zone);

}  // namespace tessaline::core
