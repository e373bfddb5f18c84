#include "qzhelper/localtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "testsupport/time_zone.h"

namespace {

TEST(FormatLocaltime, FormatsWholeAndFractionalSeconds) {
  // Tests run with TZ=UTC.
  EXPECT_EQ(qz::format_localtime(std::int64_t{1553156102}, "%Y%m%d_%H%M%S"), "20190321_081502");
  EXPECT_EQ(qz::format_localtime(1553156102.999, "%Y%m%d_%H:%M"), "20190321_08:15");
  EXPECT_EQ(qz::format_localtime(std::int64_t{0}, "%Y-%m-%d %H:%M:%S"), "1970-01-01 00:00:00");
}

// Conversions are remembered per thread: the same second asked for again
// after the zone changed, and on another thread, still gives that zone's time.
TEST(FormatLocaltime, SameSecondFollowsTheZoneAndTheThread) {
  const qz::testing::ScopedTimeZone zone("UTC");
  const std::int64_t t = 1553156102;
  EXPECT_EQ(qz::format_localtime(t, "%H:%M %Z"), "08:15 UTC");
  setenv("TZ", "EST5", 1);
  tzset();
  EXPECT_EQ(qz::format_localtime(t, "%H:%M %Z"), "03:15 EST");
  std::string other;
  std::thread([&] { other = qz::format_localtime(t, "%H:%M"); }).join();
  EXPECT_EQ(other, "03:15");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(qz::format_localtime(t, "%H:%M %Z"), "08:15 UTC");
}

// The zone a program says it reads dates in: the name as TZ gives it, its
// abbreviations and its standard offset from UTC (half and quarter hours,
// west and east), so a user sees at once which midnights the dates are.
TEST(LocalZone, DescribesTheZoneFromTZ) {
  const qz::testing::ScopedTimeZone zone("UTC");
  const struct {
    const char* tz;
    const char* described;
  } cases[] = {
      {"UTC0", "'UTC0' (from TZ; UTC, UTC+00:00)"},
      {"EST5EDT,M3.2.0,M11.1.0", "'EST5EDT,M3.2.0,M11.1.0' (from TZ; EST/EDT, UTC-05:00 standard time)"},
      {"IST-5:30", "'IST-5:30' (from TZ; IST, UTC+05:30)"},
      {"NPT-5:45", "'NPT-5:45' (from TZ; NPT, UTC+05:45)"},
      {"NST3:30NDT,M3.2.0,M11.1.0",
       "'NST3:30NDT,M3.2.0,M11.1.0' (from TZ; NST/NDT, UTC-03:30 standard time)"},
      {"<+03>-3", "'<+03>-3' (from TZ; +03, UTC+03:00)"},
      // Summer time in the southern half of the year: standard time first.
      {"ACST-9:30ACDT,M10.1.0,M4.1.0/3",
       "'ACST-9:30ACDT,M10.1.0,M4.1.0/3' (from TZ; ACST/ACDT, UTC+09:30 standard time)"},
      // A zone file's name, with or without the ':' before it.
      {"America/New_York", "'America/New_York' (from TZ; EST/EDT, UTC-05:00 standard time)"},
      {":UTC", "':UTC' (from TZ; UTC, UTC+00:00)"},
      {"Europe/Berlin", "'Europe/Berlin' (from TZ; CET/CEST, UTC+01:00 standard time)"},
      // Zones whose summer time ended long ago (India's war time +0630 until
      // 1945, Japan's until 1951) name no summer time: the zone's own rules
      // of today, not every abbreviation in its history.
      {"Asia/Kolkata", "'Asia/Kolkata' (from TZ; IST, UTC+05:30)"},
      {"Asia/Tokyo", "'Asia/Tokyo' (from TZ; JST, UTC+09:00)"},
      // A name that is no zone installed here and no rule (a typo in its
      // case, or a blank after it) is read as UTC: said so, not as the zone
      // the user meant.
      {"Europe/berlin",
       "'Europe/berlin' (from TZ; no zone of that name is installed here, and it is no zone rule either: "
       "read as UTC+00:00)"},
      {"Europe/Berlin ",
       "'Europe/Berlin ' (from TZ; no zone of that name is installed here, and it is no zone rule either: "
       "read as UTC+00:00)"},
      {"CEST",
       "'CEST' (from TZ; no zone of that name is installed here, and it is no zone rule either: read as "
       "UTC+00:00)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(qz::describe_local_zone(), c.described);
  }
  // Without TZ the system's zone is named, and that TZ was not set.
  unsetenv("TZ");
  tzset();
  EXPECT_NE(qz::describe_local_zone().find("TZ is not set"), std::string::npos) << qz::describe_local_zone();
}

}  // namespace
