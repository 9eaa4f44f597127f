#include <iostream>
#include <string>
#include <vector>

#include "base/signals.h"
#include "cmd/run.h"
#include "logger/settings.h"

int main(int argc, char** argv) {
  krel::base::BlockStopSignals();
  std::vector<std::string> words(argv + 1, argv + argc);
  int code = krel::cmd::Run(words, std::cout);
  std::cout.flush();
  krel::logger::Close();
  return code;
}
