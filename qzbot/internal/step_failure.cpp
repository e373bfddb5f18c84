/*
 * Sorts a caught exception by rethrowing it and matching its type, and writes a failure to the log
 * and the console.
 */
#include "qzbot/internal/step_failure.h"

#include "qzhelper/console.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/logging.h"
#include "qzhelper/pyformat.h"

namespace qz::bot {

Failure report_step_failure(const std::string& logtext, const std::exception_ptr& failure,
                            const std::string& step) {
  Failure f = describe(failure);
  auto log = logger("qzbot");
  log->error("{}", logtext);
  log->error("{}", f.kind);
  log->error("{}", f.text);
  print_failure(f);
  print(pyfmt("Error in step: {}", step));
  return f;
}

bool asked_to_stop(const std::exception_ptr& failure) {
  try {
    // A null pointer here is undefined behaviour, so pass an exception that was really caught.
    std::rethrow_exception(failure);
  } catch (const ExitRequest&) {
    return true;
  } catch (const BotStopped&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool must_pass(const std::exception_ptr& failure) {
  // The stops are settled first, so the second rethrow only has to tell a damaged store from the
  // rest.
  if (asked_to_stop(failure)) return true;
  try {
    std::rethrow_exception(failure);
  } catch (const StoreDamaged&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace qz::bot
