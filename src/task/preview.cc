/*
 * Shows what a synchronisation would change by running its directory read with comparing hooks
 * attached and stopping where the first package would be sent. The command reads configuration and
 * flags, gets the hooks and a place for the report from PreviewHooks, lets ReadAndCompare do the
 * run, and writes the report as text or JSON. A refusal by the safeguard becomes the returned
 * error only after the report is written.
 */
#include "task/preview.h"

#include "action/get_users.h"
#include "config/run_settings.h"
#include "logger/parameterized.h"
#include "safeguard/snapshot_preview.h"
#include "task/preview_output.h"
#include "task/sync_params.h"
#include "task/sync_run.h"

namespace krel::task {
namespace {

constexpr std::uint64_t kDefaultPreviewLimit = 20;

struct PreviewFlags {
  std::size_t limit = 0;
  bool json = false;
};

base::Result<PreviewFlags> ReadFlags(const config::FlagStore& provider, const logger::Parameterized& log) {
  auto limit = provider.GetFlagUintDefault("limit", kDefaultPreviewLimit);
  if (!limit) {
    log.Named("provider.GetFlagUintDefault").Error(limit.error().Message());
    return base::Fail(limit.error());
  }
  auto format = provider.GetFlagStrDefault("format", "text");
  if (!format) {
    log.Named("provider.GetFlagStrDefault").Error(format.error().Message());
    return base::Fail(format.error());
  }
  // Checked before the directory is read, so a mistyped format costs no run. An empty value is
  // refused too.
  if (*format != "text" && *format != "json") {
    base::Error err = base::Errorf("unknown value [{}] for flag [format]", *format);
    log.With("flagName", "format").Error(err.Message());
    return base::Fail(err);
  }
  return PreviewFlags{static_cast<std::size_t>(*limit), *format == "json"};
}

// Reads the directory as sync-once does, up to the point where it would
// send; the report of what it found.
base::Result<safeguard::PreviewReport> ReadAndCompare(const base::ContextPtr& ctx, const config::RunSettings& settings,
                                                      safeguard::SnapshotPreview preview,
                                                      const logger::Parameterized& log) {
  action::GetUsersParams params = syncParams(settings.file, "sync-once");
  // Only the hooks are moved out; preview.report stays and is read after the run.
  params.snapshot = std::move(preview.hooks);
  base::Error err = ReadDirectory(ctx, settings, std::move(params),
                                  [](int, const std::string&) { return safeguard::ErrPreviewEnds(); }, true);
  // The expected end is an error: the package handler returns ErrPreviewEnds in place of sending.
  // It counts as success only together with a filled report.
  if (err.Is(safeguard::ErrPreviewEnds()) && *preview.report) return std::move(**preview.report);
  // A run without an error never came to the handler's stop, so it has failed as well and needs a
  // message; a real error keeps its own.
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

base::Error Preview(const base::ContextPtr& ctx, config::FlagStore& provider, std::ostream& out) {
  const logger::Parameterized log("Preview");
  auto cfg = config::LoadConfig(provider, log);
  if (!cfg) return cfg.error();
  auto flags = ReadFlags(provider, log);
  if (!flags) return flags.error();

  // Must come before the configuration is moved into the run settings below.
  auto preview = safeguard::PreviewHooks(*cfg, flags->limit);
  if (!preview) {
    log.Named("safeguard.PreviewHooks").Error(preview.error().Message());
    return preview.error();
  }
  // The call succeeded but gave no hooks, which is a case of its own next to the failure above.
  if (!*preview) {
    base::Error err = base::Error::New(
        "nothing to compare with: the configuration has no safeguard section, so no snapshot is kept");
    log.Error(err.Message());
    return err;
  }
  // A preview sends nothing, so it never reads the token.
  const config::RunSettings settings = config::ResolveRunSettings(std::move(*cfg), config::RunReach::kReadOnly);
  auto report = ReadAndCompare(ctx, settings, std::move(**preview), log);
  if (!report) return report.error();
  if (flags->json) {
    WritePreviewJSON(out, *report);
  } else {
    WritePreviewText(out, *report);
  }
  return report->refusal ? ErrPreviewRefused() : base::Error();
}

}  // namespace krel::task
