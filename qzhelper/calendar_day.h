// A day written day-month-year, as Python's datetime.strptime(text,
// "%d-%m-%Y") reads it: a day of 1 to 31 and a month of 1 to 12, each with
// one or two digits (a one-digit day may follow a blank: " 5-01-2020"), a
// year of four digits, and a day that exists in that month (31-09-2020 does
// not). The backtester's test dates and the paper demo's start day are read
// alike, so "1-12-2020" means the same day to both.
//   qz::parse_calendar_day("8-9-2020")  -> {2020, 9, 8}
#pragma once

#include <string_view>

namespace qz {

struct CalendarDay {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};

// Throws std::invalid_argument saying why the text is no such day, as the
// rest of a sentence ("is no date: month 9 of 2020 has 30 days").
CalendarDay parse_calendar_day(std::string_view text);

}  // namespace qz
