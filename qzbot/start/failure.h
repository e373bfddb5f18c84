// What the bot tells about a caught failure: its kind and its text, with
// secret values masked.
#pragma once

#include <exception>
#include <string>

namespace qz::bot {

struct Failure {
  std::string kind;
  std::string text;
};

Failure describe(const std::exception_ptr& failure);
// Prints the two lines that describe a failure (its kind in words, its
// text) to standard output.
void print_failure(const Failure& f);

}  // namespace qz::bot
