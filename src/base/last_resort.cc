#include "base/last_resort.h"

#include <cstdlib>
#include <exception>
#include <string>

namespace krel::base {
namespace {

LastResortReport g_report = nullptr;

std::string Describe(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("unexpected error: ") + ex.what();
  } catch (...) {
    return "unexpected error of an unknown kind";
  }
}

[[noreturn]] void OnTerminate() {
  std::exception_ptr e = std::current_exception();
  if (g_report) g_report(e ? Describe(e) : std::string("unexpected end of the process"));
  // The state of the process is unknown here: no destructors, no flushing
  // beyond what the report did.
  std::_Exit(1);
}

}  // namespace

int RunWithLastResort(const std::function<int()>& body, LastResortReport report) {
  g_report = report;
  std::set_terminate(OnTerminate);
  try {
    return body();
  } catch (...) {
    report(Describe(std::current_exception()));
    return 1;
  }
}

}  // namespace krel::base
