/*
 * Reads day, month and year one after the other from a single position that moves along the text.
 * date_field leaves that position behind the digits it took, and parse_calendar_day goes on to the
 * next field only when the last one was read and a hyphen follows. The ranges and the length of
 * the month are checked at the end.
 */
#include "qzhelper/calendar_day.h"

#include <cstddef>
#include <optional>
#include <stdexcept>

#include "qzhelper/pyformat.h"

namespace qz {

namespace {

// The digits of a date field of `min` to `max` digits, read from `pos` up to
// the next hyphen or the end; no value when the field is anything else.
std::optional<int> date_field(std::string_view text, std::size_t& pos, std::size_t min, std::size_t max) {
  std::size_t end = pos;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  const std::size_t n = end - pos;
  if (n < min || n > max) return std::nullopt;
  int v = 0;
  for (std::size_t k = pos; k < end; ++k) v = v * 10 + (text[k] - '0');
  pos = end;
  return v;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year (divisible by 400), 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

CalendarDay parse_calendar_day(std::string_view text) {
  const bool blank_day = text.size() > 1 && text[0] == ' ';
  std::size_t pos = blank_day ? 1 : 0;
  // After a blank only one digit may follow: " 5-01-2020" passes, " 15-01-2020" does not.
  const std::optional<int> day = date_field(text, pos, 1, blank_day ? 1 : 2);
  std::optional<int> month, year;
  if (day && pos < text.size() && text[pos] == '-') month = date_field(text, ++pos, 1, 2);
  if (month && pos < text.size() && text[pos] == '-') year = date_field(text, ++pos, 4, 4);
  // A year is set only when day and month are, so both can be read once !year is false. The
  // month's range must be checked before days_in_month uses it as an index.
  if (!year || pos != text.size() || *day < 1 || *day > 31 || *month < 1 || *month > 12)
    throw std::invalid_argument("is no date of the form day-month-year (31-01-2020)");
  if (*year < 1) throw std::invalid_argument("is no date: there is no year 0");
  if (*day > days_in_month(*year, *month))
    throw std::invalid_argument(
        pyfmt("is no date: month {} of {} has {} days", *month, *year, days_in_month(*year, *month)));
  return {*year, *month, *day};
}

}  // namespace qz
