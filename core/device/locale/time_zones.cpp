/*
 * Looks up fixed tables by zone name. One table pairs each offered zone with its POSIX rule; two
 * shorter lists pick out the zones whose dates don't start with the day. The lookups are linear,
 * compare names byte for byte and share no mutable state. The date lists are separate from the
 * rule table, so a zone that is added or renamed may need a change in both places.
 */
#include "core/device/locale/time_zones.h"

#include <array>

namespace tessaline::core {
namespace {

// POSIX offsets are what is added to local time to reach UTC, so zones east of Greenwich carry a
// minus sign: "CET-1" is one hour ahead of UTC, "EST5" five hours behind.
constexpr const char* utc = "UTC0";
// M3.5.0/2 is month 3, week 5 (the last), day 0 (Sunday), at 02:00 local time. The end, M10.5.0/3,
// is given in summer time, so 03:00 goes back to 02:00.
constexpr const char* central_europe = "CET-1CEST,M3.5.0/2,M10.5.0/3";
constexpr const char* eastern_europe = "EET-2EEST,M3.5.0/3,M10.5.0/4";

// The size must equal the number of rows. A spare row would have an empty name and a null rule,
// and an empty zone name would then match it. Abbreviations with digits or signs need the angle
// brackets, a change without "/" happens at 02:00, and an hour past 24 runs into the next day:
// M3.4.4/26 is 02:00 on the Friday after the fourth Thursday of March.
constexpr std::array<TimeZoneRule, 57> zones{{
    {"UTC", utc},
    {"Etc/UTC", utc},
    {"Atlantic/Azores", "<-01>1<+00>,M3.5.0/0,M10.5.0/1"},
    {"Atlantic/Cape_Verde", "<-01>1"},
    {"Atlantic/Reykjavik", "GMT0"},
    {"Europe/Lisbon", "WET0WEST,M3.5.0/1,M10.5.0"},
    {"Europe/London", "GMT0BST,M3.5.0/1,M10.5.0"},
    {"Europe/Warsaw", central_europe},
    {"Europe/Berlin", central_europe},
    {"Europe/Paris", central_europe},
    {"Europe/Prague", central_europe},
    {"Europe/Helsinki", eastern_europe},
    {"Europe/Athens", eastern_europe},
    {"Europe/Kyiv", eastern_europe},
    {"Europe/Istanbul", "<+03>-3"},
    {"Europe/Moscow", "MSK-3"},
    {"Africa/Cairo", "EET-2EEST,M4.5.5/0,M10.5.4/24"},
    {"Africa/Johannesburg", "SAST-2"},
    {"Africa/Nairobi", "EAT-3"},
    {"Africa/Lagos", "WAT-1"},
    {"America/St_Johns", "NST3:30NDT,M3.2.0,M11.1.0"},
    {"America/Halifax", "AST4ADT,M3.2.0,M11.1.0"},
    {"America/New_York", "EST5EDT,M3.2.0,M11.1.0"},
    {"America/Chicago", "CST6CDT,M3.2.0,M11.1.0"},
    {"America/Denver", "MST7MDT,M3.2.0,M11.1.0"},
    {"America/Phoenix", "MST7"},
    {"America/Los_Angeles", "PST8PDT,M3.2.0,M11.1.0"},
    {"America/Anchorage", "AKST9AKDT,M3.2.0,M11.1.0"},
    {"Pacific/Honolulu", "HST10"},
    {"America/Mexico_City", "CST6"},
    {"America/Bogota", "<-05>5"},
    {"America/Lima", "<-05>5"},
    {"America/Caracas", "<-04>4"},
    {"America/Santiago", "<-04>4<-03>,M9.1.6/24,M4.1.6/24"},
    {"America/Sao_Paulo", "<-03>3"},
    {"America/Argentina/Buenos_Aires", "<-03>3"},
    {"Asia/Jerusalem", "IST-2IDT,M3.4.4/26,M10.5.0"},
    {"Asia/Dubai", "<+04>-4"},
    {"Asia/Karachi", "PKT-5"},
    {"Asia/Kolkata", "IST-5:30"},
    {"Asia/Dhaka", "<+06>-6"},
    {"Asia/Bangkok", "<+07>-7"},
    {"Asia/Jakarta", "WIB-7"},
    {"Asia/Shanghai", "CST-8"},
    {"Asia/Hong_Kong", "HKT-8"},
    {"Asia/Singapore", "<+08>-8"},
    {"Asia/Manila", "PST-8"},
    {"Asia/Tokyo", "JST-9"},
    {"Asia/Seoul", "KST-9"},
    {"Australia/Perth", "AWST-8"},
    {"Australia/Darwin", "ACST-9:30"},
    {"Australia/Adelaide", "ACST-9:30ACDT,M10.1.0,M4.1.0/3"},
    {"Australia/Brisbane", "AEST-10"},
    {"Australia/Sydney", "AEST-10AEDT,M10.1.0,M4.1.0/3"},
    {"Australia/Hobart", "AEST-10AEDT,M10.1.0,M4.1.0/3"},
    {"Pacific/Auckland", "NZST-12NZDT,M9.5.0,M4.1.0/3"},
    {"Pacific/Fiji", "<+12>-12"},
}};

// Names must be spelled as in the rule table, since a misspelled one matches nothing and its zone
// silently gets day-first dates.
constexpr std::array<std::string_view, 8> month_first_zones{
    "America/New_York",  "America/Chicago",   "America/Denver",   "America/Phoenix",
    "America/Los_Angeles", "America/Anchorage", "Pacific/Honolulu", "Asia/Manila"};
constexpr std::array<std::string_view, 8> year_first_zones{
    "UTC",        "Etc/UTC",        "Asia/Tokyo",      "Asia/Seoul",
    "Asia/Shanghai", "Asia/Hong_Kong", "America/Halifax", "America/St_Johns"};

// The row belongs to the constant table, so the pointer stays valid for the whole run.
const TimeZoneRule* find_zone(std::string_view name) {
  for (const TimeZoneRule& zone : zones) {
    if (zone.name == name) return &zone;
  }
  return nullptr;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  for (const std::string_view n : names) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

std::span<const TimeZoneRule> time_zone_rules() { return zones; }

const char* posix_timezone(std::string_view zone) {
  const TimeZoneRule* row = find_zone(zone);
  return row ? row->posix : utc;
}

bool supported_timezone(std::string_view zone) { return find_zone(zone) != nullptr; }

// The zone is not checked against the rule table. An unknown name gets day-first dates, although
// posix_timezone gives it the same rule as "UTC", whose dates are year-first.
CalendarDateFormat calendar_date_format(std::string_view zone) {
  if (listed(month_first_zones, zone)) return CalendarDateFormat::month_first;
  if (listed(year_first_zones, zone)) return CalendarDateFormat::year_first;
  return CalendarDateFormat::day_first;
}

}  // namespace tessaline::core
