// Input from outside (a service's answer, a file a user edits) that breaks its
// format or one of the bounds every reader keeps: size, nesting depth, kind of
// file. The message names what was read and what was wrong; it never quotes
// the input, which may hold secrets.
#pragma once

#include <stdexcept>

namespace qz {

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qz
