#include "task/preview.h"

#include <unistd.h>

#include "logger/parameterized.h"
#include "safeguard/snapshot_preview.h"
#include "sync/production_seams.h"
#include "sync/progress_line.h"
#include "sync/run.h"
#include "task/preview_output.h"

namespace krel::task {
namespace {

constexpr std::uint64_t kDefaultPreviewLimit = 20;

struct PreviewFlags {
  std::size_t limit = 0;
  bool json = false;
};

base::Result<PreviewFlags> ReadFlags(const config::FlagStore& flags, const logger::Parameterized& log) {
  auto limit = flags.GetFlagUintDefault("limit", kDefaultPreviewLimit);
  if (!limit) {
    log.Named("provider.GetFlagUintDefault").Error(limit.error().Message());
    return base::Fail(limit.error());
  }
  auto format = flags.GetFlagStrDefault("format", "text");
  if (!format) {
    log.Named("provider.GetFlagStrDefault").Error(format.error().Message());
    return base::Fail(format.error());
  }
  if (*format != "text" && *format != "json") {
    base::Error err = base::Errorf("unknown value [{}] for flag [format]", *format);
    log.With("flagName", "format").Error(err.Message());
    return base::Fail(err);
  }
  return PreviewFlags{static_cast<std::size_t>(*limit), *format == "json"};
}

// Reads the directory as sync-once does, up to the safeguard's check; the
// report of what it found.
base::Result<safeguard::PreviewReport> ReadAndCompare(const base::ContextPtr& ctx, const sync::RunPlan& plan,
                                                      sync::PreviewGuardSeam& guard,
                                                      const logger::Parameterized& log) {
  sync::LdapDirectory directory(*plan.directory);
  const sync::SystemClock clock;
  base::Error err;
  {
    // Ended before anything else is printed, so that it keeps a line of its own.
    sync::ProgressLine progress(STDERR_FILENO, "sent");
    sync::RunRequest request;
    request.read_ctx = ctx;
    request.end = sync::RunEnd::kChecked;
    request.on_tally = progress.Listener();
    err = sync::Run(plan, sync::Seams{directory, nullptr, &guard, clock}, request);
  }
  if (!err && guard.Report()) return std::move(*guard.Report());
  if (!err) err = base::Error::New("the run ended before its snapshot was compared");
  log.Named("GetUsers").Nested(err.Message());
  return base::Fail(err);
}

}  // namespace

const base::Error& ErrPreviewRefused() {
  // Built once, on the first call, so the returned reference stays valid for callers that keep it
  // or compare with it.
  static const base::Error err = base::Error::New("the safeguard would refuse the snapshot");
  return err;
}

base::Error Preview(const base::ContextPtr& ctx, config::FlagStore& flags, std::ostream& out) {
  const logger::Parameterized log("Preview");
  auto cfg = config::LoadConfig(flags, log);
  if (!cfg) return cfg.error();
  auto shown = ReadFlags(flags, log);
  if (!shown) return shown.error();

  auto safeguard = sync::ResolveSafeguardPlan(*cfg, sync::DropPolicy::kRefuse);
  if (!safeguard) {
    log.Named("safeguard.PreviewHooks").Error(safeguard.error().Message());
    return safeguard.error();
  }
  if (!safeguard->settings) {
    base::Error err = base::Error::New(
        "nothing to compare with: the configuration has no safeguard section, so no snapshot is kept");
    log.Error(err.Message());
    return err;
  }
  auto preview = safeguard::PreviewGuard::Open(*safeguard->settings, shown->limit);
  if (!preview) {
    log.Named("safeguard.PreviewHooks").Error(preview.error().Message());
    return preview.error();
  }
  // As sync-once would read, sealing aside; a preview sends nothing, so it
  // never reads the token.
  sync::PlanChoices choices;
  choices.cause = "sync-once";
  choices.seal = false;
  auto plan = sync::ResolvePlan(*cfg, choices);
  if (!plan) {
    log.Named("GetUsers").Nested(plan.error().Message());
    return plan.error();
  }
  sync::PreviewGuardSeam guard(std::move(*preview));
  auto report = ReadAndCompare(ctx, *plan, guard, log);
  if (!report) return report.error();
  if (shown->json) {
    WritePreviewJSON(out, *report);
  } else {
    WritePreviewText(out, *report);
  }
  return report->refusal ? ErrPreviewRefused() : base::Error();
}

}  // namespace krel::task
