#include <iostream>
#include <string>
#include <vector>

#include "packagetool/run.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  return krel::packagetool::Run(words, std::cout, std::cerr);
}
