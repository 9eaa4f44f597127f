/*
 * Passes the command-line words to the package tool's Run and exits with what RunWithLastResort
 * returns.
 */
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/last_resort.h"
#include "base/signals.h"
#include "packagetool/run.h"

namespace {

void ReportToStderr(std::string_view line) { std::cerr << "krel-package-tool: " << line << std::endl; }

}  // namespace

int main(int argc, char** argv) {
  // Comes first because threads started later inherit the signal mask.
  krel::base::BlockStopSignals();
  std::vector<std::string> words(argv + 1, argv + argc);
  return krel::base::RunWithLastResort([&] { return krel::packagetool::Run(words, std::cout, std::cerr); },
                                       ReportToStderr);
}
