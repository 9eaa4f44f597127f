#include <iostream>
#include <string>
#include <vector>

#include "base/signals.h"
#include "packagetool/run.h"

int main(int argc, char** argv) {
  krel::base::BlockStopSignals();
  std::vector<std::string> words(argv + 1, argv + argc);
  return krel::packagetool::Run(words, std::cout, std::cerr);
}
