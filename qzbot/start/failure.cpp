#include "qzbot/start/failure.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "qzbot/start/redact.h"
#include "qzhelper/console.h"
#include "qzhelper/exceptions.h"
#include "qzhelper/failure_words.h"
#include "qzhelper/pyformat.h"

namespace qz::bot {

namespace {

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

}  // namespace

Failure describe(const std::exception_ptr& failure) {
  Failure f;
  try {
    std::rethrow_exception(failure);
  } catch (const ExitRequest& e) {
    f = {"ExitRequest", pyfmt("end of the program requested (code {})", e.code)};
  } catch (const QZException& e) {
    f = {e.name(), e.message()};
  } catch (const std::exception& e) {
    f = {demangle(typeid(e).name()), e.what()};
  } catch (...) {
    f = {"unknown", "a failure of unknown kind"};
  }
  f.text = redact(f.text);
  return f;
}

// No trace is written anywhere: the log holds the same kind and text.
void print_failure(const Failure& f) {
  print(failure_heading(f.kind));
  print(f.text);
}

}  // namespace qz::bot
