// The reason the system gave for the last call of this thread that failed
// (errno), for the message of a failed write: "No space left on device".
//
//   if (!out) throw std::runtime_error("cannot create '" + name + "': " + qz::system_reason());
//
// Read it right after the call that failed, before anything else can set it.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace qz {

inline std::string system_reason() {
  const int err = errno;
  return err != 0 ? std::generic_category().message(err) : std::string("the system gave no reason");
}

}  // namespace qz
