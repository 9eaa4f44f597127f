#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/last_resort.h"
#include "base/signals.h"
#include "cmd/run.h"
#include "kerberos/private_profile.h"
#include "logger/parameterized.h"
#include "logger/settings.h"

namespace {

void ReportToLog(std::string_view line) {
  krel::logger::Parameterized().Error(std::string(line));
  std::cout.flush();
  krel::logger::Close();
}

}  // namespace

int main(int argc, char** argv) {
  // Sets KRB5_CONFIG, before any thread could read the environment.
  krel::kerberos::PutOwnSettingsFirst();
  krel::base::BlockStopSignals();
  std::vector<std::string> words(argv + 1, argv + argc);
  int code = krel::base::RunWithLastResort([&] { return krel::cmd::Run(words, std::cout); }, ReportToLog);
  std::cout.flush();
  krel::logger::Close();
  return code;
}
