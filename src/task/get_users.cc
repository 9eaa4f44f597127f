#include "task/get_users.h"

#include <unistd.h>

#include <fmt/format.h>

#include "core/package_format.h"
#include "logger/parameterized.h"
#include "task/progress_line.h"
#include "util/atomic_write.h"

namespace krel::task {
namespace {

// Packages hold personal data: the owner and its group only, whatever mode a
// file already at the name had.
constexpr unsigned kPackageFileMode = 0640;

// Reads -valid or -domain and checks it against its two accepted values.
base::Result<std::string> ChoiceFlag(const config::FlagStore& provider, const logger::Parameterized& log,
                                     const std::string& name, const char* a, const char* b) {
  const logger::Parameterized flag_log = log.With("flagName", name);
  auto value = provider.GetFlagStrDefault(name, "");
  if (!value) {
    flag_log.Error(value.error().Message());
    return value;
  }
  if (!value->empty() && *value != a && *value != b) {
    base::Error err = base::Errorf("unknown value [{}] for flag [{}]", *value, name);
    flag_log.Error(err.Message());
    return base::Fail(err);
  }
  return value;
}

}  // namespace

base::Error GetUsersCommand(const base::ContextPtr& ctx, config::FlagStore& provider, std::ostream& out) {
  const logger::Parameterized log("GetUsers");
  auto cfg = config::LoadConfig(provider, log, true);
  if (!cfg) return cfg.error();
  auto limit = provider.GetFlagUintDefault("limit", 10);
  if (!limit) {
    log.Named("provider.GetFlagUintDefault").Error(limit.error().Message());
    return limit.error();
  }
  auto file = provider.GetFlagStrDefault("file", "");
  if (!file) {
    log.Named("provider.GetFlagStrDefault").Error(file.error().Message());
    return file.error();
  }
  auto valid = ChoiceFlag(provider, log, "valid", "yes", "no");
  if (!valid) return valid.error();
  auto domain = ChoiceFlag(provider, log, "domain", "allow", "deny");
  if (!domain) return domain.error();
  auto encrypt = provider.GetFlagBoolDefault("encrypt", false);
  if (!encrypt) {
    log.Named("provider.GetFlagBool").Error(encrypt.error().Message());
    return encrypt.error();
  }

  action::GetUsersParams params;
  params.limit = *limit;
  params.encrypt = *encrypt;
  params.valid = *valid;
  params.domain = *domain;
  params.cause = "get-users";
  return WriteUsers(ctx, config::ResolveRunSettings(std::move(*cfg), config::RunReach::kReadOnly), params, *file,
                    out);
}

base::Error WriteUsers(const base::ContextPtr& ctx, const config::RunSettings& settings,
                       const action::GetUsersParams& params, const std::string& file, std::ostream& out) {
  const logger::Parameterized log("getUsers");
  ProgressLine progress(STDERR_FILENO, "written");
  auto handler = [&](int number, const std::string& package) -> base::Error {
    if (file.empty()) {
      progress.Above([&] { core::WritePackageDump(out, package); });
      return {};
    }
    // A new file renamed over the name: a symbolic link planted there is
    // replaced, never followed to where someone else can read.
    if (base::Error err = util::ReplaceFileInItsDirectory(fmt::format("{}_{}", file, number), package,
                                                          kPackageFileMode)) {
      log.Named("CreateFile").Error(err.Message());
      return err;
    }
    return {};
  };
  action::GetUsersParams shown = params;
  shown.on_tally = progress.Listener();
  base::Error err = action::GetUsers(ctx, settings, shown, handler);
  if (err) {
    log.Named("action.GetUsers").Nested(err.Message());
    return err;
  }
  log.Info("successful completion of obtaining users");
  return {};
}

}  // namespace krel::task
