// A configuration or settings file that cannot be read or breaks its format.
// The message names the file, the line and what was wrong; it never quotes a
// value, because the same readers load the secrets files.
#pragma once

#include <stdexcept>

namespace qz {

class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qz
