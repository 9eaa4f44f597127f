#include "cmd/run.h"

#include "base/signals.h"
#include "cmd/args.h"
#include "cmd/execute.h"
#include "cmd/help.h"
#include "cmd/init.h"
#include "config/general.h"
#include "config/provider.h"
#include "logger/parameterized.h"
#include "task/preview.h"

namespace krel::cmd {
namespace {

// 1 for a failed command; a preview that ran through and found a snapshot
// the safeguard would refuse has a code of its own, so that a script can
// tell it from a failure.
int ExitCodeOf(const base::Error& err) {
  if (!err) return 0;
  if (err.Is(task::ErrPreviewRefused())) return task::kPreviewRefusedExit;
  return 1;
}

}  // namespace

int Run(const std::vector<std::string>& words, std::ostream& out) {
  const logger::Parameterized unnamed;
  if (words.empty()) {
    help(out);
    return 0;
  }

  ParsedArgs args = parseArgs(words);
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
  return ExitCodeOf(err);
}

}  // namespace krel::cmd
