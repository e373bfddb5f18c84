// Console output: notices go to standard output, one line a call.
// Everything goes through here so tests can capture it.
//   qz::print(qz::pyfmt("having now {} lines", n));
//
// Work that runs on several threads but must show its lines in one fixed
// order collects them per thread and prints them later, in that order:
//   std::string lines;
//   { qz::ScopedPrintCapture capture(lines); run(); }   // this thread's prints go to `lines`
//   qz::print_raw(lines);
#pragma once

#include <string>
#include <string_view>

namespace qz {

// Writes text and a line break to standard output and flushes (or appends
// both to the calling thread's capture).
void print(std::string_view text);
// Writes text as it is (no line break added) and flushes (or appends it to
// the calling thread's capture).
void print_raw(std::string_view text);

class ScopedPrintCapture {
 public:
  explicit ScopedPrintCapture(std::string& into);
  ~ScopedPrintCapture();
  ScopedPrintCapture(const ScopedPrintCapture&) = delete;
  ScopedPrintCapture& operator=(const ScopedPrintCapture&) = delete;

 private:
  std::string* previous_;
};

}  // namespace qz
