#include "qzhelper/localtime.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "qzhelper/strings.h"

namespace qz {

namespace {

// glibc's localtime_r takes the process's one time-zone lock on every call;
// the checks of parallel backtest runs convert thousands of times a run and
// would queue on it. A check asks for the same second again and again (its
// candle's time in every line), so each thread keeps its last conversion,
// together with the zone (TZ) it was made under.
struct LastConversion {
  bool valid = false;
  std::time_t t = 0;
  bool has_tz = false;
  std::string tz;
  std::tm tm{};

  bool holds(std::time_t when, const char* zone) const {
    if (!valid || t != when || has_tz != (zone != nullptr)) return false;
    return zone == nullptr || tz == zone;
  }
};

std::tm local_tm(std::time_t t, std::int64_t epoch_seconds) {
  thread_local LastConversion last;
  const char* zone = std::getenv("TZ");
  if (last.holds(t, zone)) return last.tm;
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr)
    throw std::out_of_range("time " + std::to_string(epoch_seconds) + " has no local date");
  last.valid = true;
  last.t = t;
  last.has_tz = zone != nullptr;
  last.tz = zone != nullptr ? zone : "";
  last.tm = tm;
  return tm;
}

}  // namespace

std::string format_localtime(std::int64_t epoch_seconds, std::string_view format) {
  const std::tm tm = local_tm(static_cast<std::time_t>(epoch_seconds), epoch_seconds);
  const std::string fmt(format);
  char buf[256];
  std::size_t n = std::strftime(buf, sizeof buf, fmt.c_str(), &tm);
  if (n == 0 && !fmt.empty()) throw std::length_error("date format gives no text or too long a text: " + fmt);
  return std::string(buf, n);
}

std::string format_localtime(double epoch_seconds, std::string_view format) {
  if (!std::isfinite(epoch_seconds)) throw std::out_of_range("time is not a finite number");
  return format_localtime(static_cast<std::int64_t>(std::floor(epoch_seconds)), format);
}

}  // namespace qz

namespace qz {

namespace {

// Where /etc/localtime points, as a zone name ("Europe/Berlin" for
// /usr/share/zoneinfo/Europe/Berlin); the link itself when it names no
// zone folder; no value without the file.
std::optional<std::string> system_zone_name() {
  std::error_code ec;
  const std::filesystem::path link = "/etc/localtime";
  if (!std::filesystem::exists(link, ec)) return std::nullopt;
  const std::filesystem::path target = std::filesystem::read_symlink(link, ec);
  if (ec) return link.string();
  const std::string text = target.string();
  const std::size_t at = text.find("zoneinfo/");
  return at == std::string::npos ? text : text.substr(at + 9);
}

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether the C library reads TZ as the user wrote it: the name of a zone
// file (after an optional ':', under TZDIR or /usr/share/zoneinfo unless it
// is a path from the root), or a rule that begins with an abbreviation and
// its offset ("CET-1CEST,M3.5.0,M10.5.0/3", "<+03>-3"). Anything else it
// reads as UTC without a word; an empty TZ means UTC.
bool tz_is_read(std::string_view tz) {
  const std::string_view name = tz.starts_with(':') ? tz.substr(1) : tz;
  if (name.empty()) return true;
  std::filesystem::path file{std::string(name)};
  if (file.is_relative()) {
    const char* dir = std::getenv("TZDIR");
    file = std::filesystem::path(dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo") / file;
  }
  std::error_code ec;
  if (std::filesystem::is_regular_file(file, ec)) return true;
  std::size_t i = 0;
  if (name.front() == '<') {
    i = name.find('>');
    if (i == std::string_view::npos || i < 4) return false;
    ++i;
  } else {
    while (i < name.size() && ascii_letter(name[i])) ++i;
    if (i < 3) return false;
  }
  if (i < name.size() && (name[i] == '+' || name[i] == '-')) ++i;
  return i < name.size() && name[i] >= '0' && name[i] <= '9';
}

// The local zone's abbreviation, offset east of UTC and summer-time flag at
// noon UTC on the 15th of `month` (0 for January) of this year.
struct ZoneReading {
  std::string name;
  long east = 0;
  bool summer = false;
  bool operator==(const ZoneReading&) const = default;
};

ZoneReading zone_reading_in_month(int month) {
  const std::time_t now = std::time(nullptr);
  std::tm when{};
  gmtime_r(&now, &when);
  when.tm_mon = month;
  when.tm_mday = 15;
  when.tm_hour = 12;
  when.tm_min = 0;
  when.tm_sec = 0;
  const std::time_t t = timegm(&when);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return {"UTC", 0, false};
  return {local.tm_zone != nullptr ? local.tm_zone : "", local.tm_gmtoff, local.tm_isdst > 0};
}

}  // namespace

std::string describe_local_zone() {
  ::tzset();
  std::string name;
  std::string source;
  if (const char* tz = std::getenv("TZ")) {
    name = tz;
    source = "from TZ";
  } else if (const auto system = system_zone_name()) {
    name = *system;
    source = "the system's zone, TZ is not set";
  } else {
    name = "UTC";
    source = "TZ is not set and there is no /etc/localtime";
  }
  // The zone's standard time, and its summer time where it has one in the
  // middle of January or of July this year (either half of the world).
  // glibc's tzname and daylight hold abbreviations from a zone file's whole
  // history instead (India's +0630 of 1942 to 1945).
  ZoneReading standard = zone_reading_in_month(0);
  ZoneReading summer = zone_reading_in_month(6);
  if (standard.summer && !summer.summer) std::swap(standard, summer);
  const bool has_summer = summer.summer && summer != standard;
  const long minutes = (standard.east < 0 ? -standard.east : standard.east) / 60;
  char offset[32];
  std::snprintf(offset, sizeof offset, "UTC%c%02ld:%02ld", standard.east < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  if (source == "from TZ" && !tz_is_read(name))
    return "'" + strip_control(name) + "' (" + source +
           "; no zone of that name is installed here, and it is no zone rule either: read as " + offset + ")";
  const std::string names = has_summer ? standard.name + "/" + summer.name : standard.name;
  return "'" + strip_control(name) + "' (" + source + "; " + names + ", " + offset +
         (has_summer ? " standard time)" : ")");
}

}  // namespace qz
