#include "qzexchange/internal/failure.h"

#include <exception>

#include "qzexchange/client/errors.h"
#include "qzhelper/config_error.h"
#include "qzhelper/console.h"
#include "qzhelper/convert.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/failure_words.h"
#include "qzhelper/logging.h"
#include "qzhelper/strings.h"

namespace qz::internal {

Failure current_failure() {
  Failure f;
  try {
    throw;
  } catch (const ExitRequest&) {
    throw;  // the program is ending: not a failure to report
  } catch (const ExchangeError& e) {
    f = {e.kind(), e.what()};
  } catch (const ConversionError& e) {
    f = {"ConversionError", e.what()};
  } catch (const ConfigError& e) {
    f = {"ConfigError", e.what()};
  } catch (const std::exception& e) {
    f = {"Error", e.what()};
  } catch (const QZException& e) {
    f = {e.name(), e.message()};
  } catch (...) {
    f = {"UnknownError", "unknown failure"};
  }
  f.kind = strip_control(f.kind);
  f.message = strip_control(f.message);
  return f;
}

void print_failure(const Failure& f) {
  print(failure_heading(f.kind));
  print(f.message);
}

void report_failure(const std::string& text, const Failure& f) {
  logger("qzexchange")->error(text + " " + f.text());
  print("\n" + text);
  print_failure(f);
}

}  // namespace qz::internal
