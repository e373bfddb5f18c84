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

}  // namespace qz
