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

// The failure on the console: its kind in words ("the exchange could not be
// reached (NetworkError)"), then its message, a line each.
void print_failure(const Failure& f);
// A step that failed: "`text` kind: message" in the log as an error, then
// `text` after a blank line, the kind and the message on the console.
void report_failure(const std::string& text, const Failure& f);

}  // namespace qz::internal
