// How the account renders a caught failure on the console and in the log:
// its kind ("InsufficientFunds", "NetworkError", "OperationalException") and
// its message, both stripped of control characters.
//
//   catch (...) { auto f = qz::internal::current_failure(); qz::print(f.kind); ... }
#pragma once

#include <string>

namespace qz::internal {

struct Failure {
  std::string kind;
  std::string message;
  // "kind: message", for a log record that carries the failure.
  std::string text() const { return kind + ": " + message; }
};

// The failure being handled; call only inside a catch block.
Failure current_failure();

}  // namespace qz::internal
