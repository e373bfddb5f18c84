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

// A file that breaks the INI dialect itself (a section header, an entry, a
// reference), as opposed to one that reads well but lacks what is needed:
// only this one sends the user to look at the file's syntax.
class IniSyntaxError : public ConfigError {
 public:
  using ConfigError::ConfigError;
};

}  // namespace qz
