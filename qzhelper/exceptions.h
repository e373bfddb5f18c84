// The system's own exception types and the program-exit request.
//
// None of them derives from std::exception: a handler written for ordinary
// errors (catch (const std::exception&)) lets them pass, catch (...) stops them.
//
//   throw qz::ExitRequest{1};            // configuration error: leave with status 1
//   throw qz::DiffPeriodsException();
#pragma once

#include <string>
#include <utility>

namespace qz {

// Root of the system's own exception types.
class QZException {
 public:
  QZException() = default;
  explicit QZException(std::string message) : message_(std::move(message)) {}
  virtual ~QZException() = default;
  const std::string& message() const { return message_; }
  virtual const char* name() const = 0;

 private:
  std::string message_;
};

// An assumed precondition is not met (for example not enough money).
class DependencyException : public QZException {
 public:
  using QZException::QZException;
  const char* name() const override { return "DependencyException"; }
};

// Needs manual intervention: the exchange answered with an unexpected error.
class OperationalException : public QZException {
 public:
  using QZException::QZException;
  const char* name() const override { return "OperationalException"; }
};

// The exchange or the user's network is unavailable for a while.
class NetworkException : public QZException {
 public:
  using QZException::QZException;
  const char* name() const override { return "NetworkException"; }
};

// Candle data were asked for with another period than the data hold.
class DiffPeriodsException : public QZException {
 public:
  using QZException::QZException;
  const char* name() const override { return "DiffPeriodsException"; }
};

// Request to end the program. Only main turns it into the process exit status;
// no library calls exit().
struct ExitRequest {
  int code = 0;
};

}  // namespace qz
