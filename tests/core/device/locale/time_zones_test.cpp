/*
 * Checks the table that maps zone names to POSIX TZ rules, and the date order chosen for a zone.
 * Each row must have a unique name and be found by the lookups. The widest check converts the same
 * instants under a row's rule and under the system's zone file, then compares the results. Those
 * conversions go through the process-wide TZ variable, which a scoped object changes and later
 * restores.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/device/locale/time_zones.h"

using namespace tessaline::core;

namespace {

struct LocalTime {
  // Seconds east of UTC, the opposite sign to a TZ rule: CET-1 gives 3600.
  long offset_s;
  // An owned copy, because tm_zone points to storage of the C library that a later tzset may
  // change.
  std::string abbreviation;
  bool operator==(const LocalTime&) const = default;
};

// Sets TZ for the test and puts the process's own value back afterwards.
class TimeZoneEnvironment {
 public:
  TimeZoneEnvironment() {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    // Copied at once: a later setenv may overwrite or free what getenv returned.
    if (had_) old_ = old;
  }
  ~TimeZoneEnvironment() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library keeps the zone it last parsed, so restoring the variable alone would not be
    // enough.
    tzset();
  }

  // Leaves TZ set to the given zone; the next call replaces it and the destructor restores it. The
  // variable belongs to the whole process, so no other thread may convert times meanwhile.
  std::vector<LocalTime> local_times(const std::string& tz, const std::vector<std::time_t>& instants) {
    setenv("TZ", tz.c_str(), 1);
    // localtime_r need not read TZ again by itself; without this call it could go on using the
    // previous zone.
    tzset();
    std::vector<LocalTime> out;
    out.reserve(instants.size());
    for (const std::time_t t : instants) {
      std::tm tm{};
      localtime_r(&t, &tm);
      out.push_back({tm.tm_gmtoff, tm.tm_zone ? tm.tm_zone : ""});
    }
    return out;
  }

 private:
  // Unset and empty are different states: an empty TZ selects UTC, an unset one the system
  // default.
  bool had_ = false;
  std::string old_;
};

constexpr std::time_t january_15_2025 = 1736942400;  // 12:00 UTC
constexpr std::time_t july_15_2025 = 1752580800;     // 12:00 UTC
constexpr std::time_t start_of_2025 = 1735689600;
constexpr std::time_t start_of_2026 = 1767225600;

}  // namespace

TEST(TimeZones, TableRows) {
  const auto zones = time_zone_rules();
  // Adding a row means changing this count. The assertion also stops the test before front() and
  // back(), which need a non-empty table.
  ASSERT_EQ(zones.size(), 57u);
  std::set<std::string_view> names;
  for (const TimeZoneRule& zone : zones) {
    EXPECT_TRUE(names.insert(zone.name).second) << zone.name;
    EXPECT_TRUE(supported_timezone(zone.name)) << zone.name;
    EXPECT_STREQ(posix_timezone(zone.name), zone.posix) << zone.name;
  }
  EXPECT_EQ(zones.front().name, "UTC");
  EXPECT_EQ(zones.back().name, "Pacific/Fiji");
}

// Each rule must give the same local time as the zone's own history in the
// system's time zone database: a slip in an offset or a transition rule
// shows here. Only this test reads zoneinfo; the table never does.
TEST(TimeZones, RulesAgreeWithZoneinfoThrough2025) {
  std::vector<std::time_t> instants{january_15_2025, july_15_2025};
  // Every quarter hour of the year, so a transition off by one rule or by
  // an hour shows too.
  for (std::time_t t = start_of_2025; t < start_of_2026; t += 900) instants.push_back(t);

  TimeZoneEnvironment environment;
  for (const TimeZoneRule& zone : time_zone_rules()) {
    const std::string name(zone.name);
    // The C library does not report an unknown zone but falls back to UTC, which would look like a
    // wrong rule.
    ASSERT_TRUE(std::filesystem::exists("/usr/share/zoneinfo/" + name))
        << name << ": the tzdata package is missing (tools/install-deps.sh installs it)";
    const std::vector<LocalTime> from_rule = environment.local_times(zone.posix, instants);
    // The leading colon makes the C library take the text as a zone file's name, not as a rule.
    const std::vector<LocalTime> from_zoneinfo = environment.local_times(":" + name, instants);
    for (std::size_t i = 0; i < instants.size(); ++i) {
      if (from_rule[i] == from_zoneinfo[i]) continue;
      ADD_FAILURE() << name << " at " << instants[i] << ": rule " << from_rule[i].offset_s << " "
                    << from_rule[i].abbreviation << ", zoneinfo " << from_zoneinfo[i].offset_s << " "
                    << from_zoneinfo[i].abbreviation;
      // One report per zone is enough; a wrong offset would otherwise print thousands.
      break;
    }
  }
}

// An unknown name and UTC both give UTC0, so only supported_timezone tells them apart. Rules count
// hours west as positive: Kolkata, ahead of UTC, has -5:30 and St_Johns 3:30.
TEST(TimeZones, ExactNamesOnly) {
  struct Case {
    const char* zone;
    const char* posix;
    bool supported;
  } cases[] = {
      {"Europe/Berlin", "CET-1CEST,M3.5.0/2,M10.5.0/3", true},
      {"europe/berlin", "UTC0", false},
      {"Asia/Kolkata", "IST-5:30", true},
      {"America/St_Johns", "NST3:30NDT,M3.2.0,M11.1.0", true},
      {"UTC", "UTC0", true},
      {"Europe/Kiev", "UTC0", false},
      {"Europe/Berlin ", "UTC0", false},
      {"", "UTC0", false},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(posix_timezone(c.zone), c.posix) << c.zone;
    EXPECT_EQ(supported_timezone(c.zone), c.supported) << c.zone;
  }
}

// Day first is also the answer for a name that is not recognized: "asia/tokyo" gets it, while
// "Asia/Tokyo" is year first.
TEST(TimeZones, DateOrder) {
  struct Case {
    const char* zone;
    CalendarDateFormat format;
  } cases[] = {
      {"America/New_York", CalendarDateFormat::month_first},
      {"America/Anchorage", CalendarDateFormat::month_first},
      {"Pacific/Honolulu", CalendarDateFormat::month_first},
      {"Asia/Manila", CalendarDateFormat::month_first},
      {"UTC", CalendarDateFormat::year_first},
      {"Etc/UTC", CalendarDateFormat::year_first},
      {"Asia/Tokyo", CalendarDateFormat::year_first},
      {"Asia/Hong_Kong", CalendarDateFormat::year_first},
      {"America/Halifax", CalendarDateFormat::year_first},
      {"America/St_Johns", CalendarDateFormat::year_first},
      {"America/Mexico_City", CalendarDateFormat::day_first},
      {"Europe/Warsaw", CalendarDateFormat::day_first},
      {"Mars/Olympus_Mons", CalendarDateFormat::day_first},
      {"asia/tokyo", CalendarDateFormat::day_first},
  };
  for (const Case& c : cases) EXPECT_EQ(calendar_date_format(c.zone), c.format) << c.zone;
}
