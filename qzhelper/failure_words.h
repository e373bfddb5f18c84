// What a failure's kind means, in words, for the console line that tells a
// caught failure above its message: the kind's name alone ("NetworkError",
// "qz::ConfigError") says nothing to whoever runs the program. The name
// stays in brackets, without its namespace, for a report of the failure;
// the log keeps the name as it is.
//
//   qz::print(qz::failure_heading("qz::NetworkError"));
//   // "the exchange could not be reached (NetworkError)"
//   qz::failure_heading("Error");        // "an error"
//   qz::failure_heading("std::bad_alloc");  // "an error (std::bad_alloc)"
#pragma once

#include <string>
#include <string_view>

namespace qz {

std::string failure_heading(std::string_view kind);

}  // namespace qz
