// Epoch seconds as local date and time text (strftime formats).
//   qz::format_localtime(1553156102, "%Y%m%d_%H%M%S")  -> "20190321_081502" (TZ=UTC)
// A fractional time is cut down to its whole second first, as Python's
// time conversions do.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

std::string format_localtime(std::int64_t epoch_seconds, std::string_view format);
std::string format_localtime(double epoch_seconds, std::string_view format);

// The process's time zone, in which the dates above are local, for a console
// line: its name (TZ, else the zone /etc/localtime names), its abbreviations
// and its standard offset from UTC, as the zone's rules of this year have
// them (a summer time given up long ago is not named).
//   qz::describe_local_zone()  -> "'America/New_York' (from TZ; EST/EDT, UTC-05:00 standard time)"
// A TZ that names no installed zone and is no rule ("Europe/berlin") is said
// to be read as UTC, as the C library then reads it.
// Reads the zone anew (tzset); call it from one thread.
std::string describe_local_zone();

}  // namespace qz
