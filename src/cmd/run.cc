#include "cmd/run.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <fmt/format.h>

#include "base/core_dumps.h"
#include "base/signals.h"
#include "cmd/args.h"
#include "cmd/execute.h"
#include "cmd/help.h"
#include "cmd/init.h"
#include "config/general.h"
#include "config/flag_store.h"
#include "constant/constant.h"
#include "logger/parameterized.h"
#include "logger/settings.h"
#include "task/preview.h"

namespace krel::cmd {
namespace {

// --help, -h, --version and -V, anywhere a flag may stand, as other Unix
// tools take them: answered without reading the configuration. True when
// one of them was given.
bool AnswerUnixFlags(const config::Flags& flags, std::ostream& out) {
  if (flags.contains("help") || flags.contains("h")) {
    WriteHelp(out);
    return true;
  }
  if (flags.contains("version") || flags.contains("V")) {
    out << constant::AppVersion << '\n' << std::flush;
    return true;
  }
  return false;
}

// Whatever a command logged on its way (at debug level, most of it), its
// failure ends with one line at error level that says why, for an operator
// who runs it at -log-level 0 or 1. An unknown command has said so already.
void logFailure(const std::string& command, const base::Error& err, int stop_signal) {
  const bool known = std::any_of(Commands().begin(), Commands().end(),
                                 [&command](const Command& c) { return c.name == command; });
  if (!known) return;
  // A preview that found a snapshot the safeguard would refuse has done its
  // work and said so; its exit code carries the verdict.
  if (err.Is(task::ErrPreviewRefused())) return;
  const logger::Parameterized log("execute");
  if (stop_signal != 0 && err.Is(base::ErrCanceled())) {
    const char* abbrev = ::sigabbrev_np(stop_signal);
    log.Error("{} failed: stopped by SIG{}: {}", command, abbrev ? abbrev : std::to_string(stop_signal),
              err.Explanation());
    return;
  }
  log.Error("{} failed: {}", command, err.Explanation());
}

// 1 for a failed command; a preview that ran through and found a snapshot
// the safeguard would refuse has a code of its own, so that a script can
// tell it from a failure.
int ExitCodeOf(const base::Error& err) {
  if (!err) return 0;
  if (err.Is(task::ErrPreviewRefused())) return task::kPreviewRefusedExit;
  return 1;
}

// `preview -format json` writes a JSON document to standard output, which
// then carries nothing else (`| jq .` must work whatever the log level):
// its log goes to standard error, or to the configured log file.
bool LogsAwayFromStandardOutput(const std::string& command, const config::FlagStore& flags) {
  if (command != "preview") return false;
  auto format = flags.GetFlagStrDefault("format", "text");
  return format && *format == "json";
}

}  // namespace

int Run(const std::vector<std::string>& words, std::ostream& out) {
  const logger::Parameterized unnamed;
  // Before anything is read: the configuration holds secrets, and so will
  // this process's memory.
  logger::UseJournalPriorities();
  if (base::Error err = base::ForbidCoreDumps()) unnamed.Error(err.Message());
  if (words.empty()) {
    WriteHelp(out);
    return 0;
  }

  ParsedArgs args = parseArgs(words);
  if (AnswerUnixFlags(args.flags, out)) return 0;
  if (args.command.empty()) {
    unnamed.Error("command not passed");
    WriteHelp(out);
    return 1;
  }

  auto flags = config::FlagStore::FromFlags(std::move(args.flags));
  if (!flags) {
    unnamed.Error("can't init provider: {}", flags.error().Message());
    return 1;
  }

  // The process's root context: the first stop signal cancels it and so ends
  // the run; a later one ends the process.
  auto [root, cancel_root] = base::WithCancel(base::Background());
  std::atomic<int> stopped_by{0};
  base::StopSignalWatch signals([&cancel_root, &stopped_by](int signo) {
    stopped_by = signo;
    cancel_root();
  });

  // `status` asks at the socket its configuration names, and on a host with
  // no file at the default path it still runs and asks at the fixed path.
  if (args.command == "status") (*flags)->ForgetAbsentDefaultConfig();
  const bool log_away = LogsAwayFromStandardOutput(args.command, **flags);
  if (log_away) logger::WriteToStandardError();
  if (base::Error err = doInit(**flags)) return 1;
  if (log_away) logger::WriteToFile();  // when the configuration names one

  base::Error err = execute(args.command, root, **flags, out);
  if (err) {
    logger::Parameterized("execute").Nested(err.Message());
    logFailure(args.command, err, stopped_by.load());
  }

  if (config::DevMode()) {
    signals.ExpectNext();
    unnamed.Info("... application completed");
    signals.WaitNext();
  }
  return ExitCodeOf(err);
}

}  // namespace krel::cmd
