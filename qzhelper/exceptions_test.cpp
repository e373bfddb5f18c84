#include "qzhelper/exceptions.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace qz {
namespace {

// A handler for ordinary errors lets the system's own exceptions and the exit
// request pass; a catch-everything handler stops them.
template <class E>
bool passes_ordinary_handler(E e) {
  try {
    try {
      throw e;
    } catch (const std::exception&) {
      return false;
    }
  } catch (...) {
    return true;
  }
  return false;
}

TEST(Exceptions, PassHandlersForOrdinaryErrors) {
  EXPECT_TRUE(passes_ordinary_handler(DiffPeriodsException()));
  EXPECT_TRUE(passes_ordinary_handler(DependencyException()));
  EXPECT_TRUE(passes_ordinary_handler(OperationalException("Exchange foo is not supported")));
  EXPECT_TRUE(passes_ordinary_handler(NetworkException()));
  EXPECT_TRUE(passes_ordinary_handler(ExitRequest{1}));
}

TEST(Exceptions, CaughtAsTheSystemsRoot) {
  try {
    throw OperationalException("Exchange foo is not supported");
  } catch (const QZException& e) {
    EXPECT_STREQ(e.name(), "OperationalException");
    EXPECT_EQ(e.message(), "Exchange foo is not supported");
  }
}

}  // namespace
}  // namespace qz
