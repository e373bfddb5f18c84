// Sets the process's time zone for the lifetime of the object and puts the
// old one back: dates are local time, and tests run with TZ=UTC.
//   qz::testing::ScopedTimeZone zone("Asia/Kolkata");
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace qz::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace qz::testing
