/*
 * Sends text to standard output, or to a string while the calling thread has a capture set.
 */
#include "qzhelper/console.h"

#include <iostream>

namespace qz {

namespace {
thread_local std::string* t_capture = nullptr;
}  // namespace

void print(std::string_view text) {
  if (t_capture != nullptr) {
    t_capture->append(text);
    t_capture->push_back('\n');
    return;
  }
  std::cout << text << '\n';
  std::cout.flush();
}

void print_raw(std::string_view text) {
  if (t_capture != nullptr) {
    t_capture->append(text);
    return;
  }
  std::cout << text;
  std::cout.flush();
}

// Captures nest: the earlier target is kept and put back, so they must end in reverse order, on
// the same thread.
ScopedPrintCapture::ScopedPrintCapture(std::string& into) : previous_(t_capture) { t_capture = &into; }
ScopedPrintCapture::~ScopedPrintCapture() { t_capture = previous_; }

}  // namespace qz
