#include "cmd/run.h"

#include "base/core_dumps.h"
#include "base/signals.h"
#include "cmd/args.h"
#include "cmd/execute.h"
#include "cmd/help.h"
#include "cmd/init.h"
#include "config/general.h"
#include "config/provider.h"
#include "constant/constant.h"
#include "logger/parameterized.h"
#include "logger/settings.h"

namespace krel::cmd {
namespace {

// --help, -h, --version and -V, anywhere a flag may stand, as other Unix
// tools take them: answered without reading the configuration. True when
// one of them was given.
bool AnswerUnixFlags(const config::Flags& flags, std::ostream& out) {
  if (flags.contains("help") || flags.contains("h")) {
    help(out);
    return true;
  }
  if (flags.contains("version") || flags.contains("V")) {
    out << constant::AppVersion << '\n' << std::flush;
    return true;
  }
  return false;
}

}  // namespace

int Run(const std::vector<std::string>& words, std::ostream& out) {
  const logger::Parameterized unnamed;
  // Before anything is read: the configuration holds secrets, and so will
  // this process's memory.
  logger::UseJournalPriorities();
  if (base::Error err = base::ForbidCoreDumps()) unnamed.Error(err.Message());
  if (words.empty()) {
    help(out);
    return 0;
  }

  ParsedArgs args = parseArgs(words);
  if (AnswerUnixFlags(args.flags, out)) return 0;
  if (args.command.empty()) {
    unnamed.Error("command not passed");
    help(out);
    return 1;
  }

  auto provider = config::Provider::New(std::move(args.flags));
  if (!provider) {
    unnamed.Error("can't init provider: {}", provider.error().Message());
    return 1;
  }

  // The process's root context: the first stop signal cancels it and so ends
  // the run; a later one ends the process.
  auto [root, cancel_root] = base::WithCancel(base::Background());
  base::StopSignalWatch signals([&cancel_root](int) { cancel_root(); });

  if (base::Error err = doInit(**provider)) return 1;

  base::Error err = execute(args.command, root, **provider, out);
  if (err) logger::Parameterized("execute").Nested(err.Message());

  if (config::DevMode()) {
    signals.ExpectNext();
    unnamed.Info("... application completed");
    signals.WaitNext();
  }
  return err ? 1 : 0;
}

}  // namespace krel::cmd
