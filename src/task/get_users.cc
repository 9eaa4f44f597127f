#include "task/get_users.h"

#include <unistd.h>

#include <fmt/format.h>

#include "logger/parameterized.h"
#include "sync/package_format.h"
#include "sync/production_seams.h"
#include "sync/progress_line.h"
#include "sync/run.h"
#include "util/atomic_write.h"

namespace krel::task {
namespace {

// Packages hold personal data: the owner and its group only, whatever mode a
// file already at the name had.
constexpr unsigned kPackageFileMode = 0640;

// Reads -valid or -domain and checks it against its two accepted values.
base::Result<std::string> ChoiceText(const config::FlagStore& flags, const logger::Parameterized& log,
                                     const std::string& name, const char* a, const char* b) {
  const logger::Parameterized flag_log = log.With("flagName", name);
  auto value = flags.GetFlagStrDefault(name, "");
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

// -valid or -domain as the filter it asks for: none when not given, the
// first or the second when it names `a` or `b`.
template <typename Filter>
base::Result<Filter> ChoiceFlag(const config::FlagStore& flags, const logger::Parameterized& log,
                                const std::string& name, const char* a, const char* b, Filter none, Filter first,
                                Filter second) {
  auto text = ChoiceText(flags, log, name, a, b);
  if (!text) return base::Fail(text.error());
  if (text->empty()) return none;
  return *text == a ? first : second;
}

// get-users' packages go to numbered files, or to standard output as a
// listing, each as the run hands it on.
class PackageWriter : public sync::Uploader {
 public:
  PackageWriter(const std::string& file, std::ostream& out, sync::ProgressLine& progress)
      : file_(file), out_(out), progress_(progress) {}

  base::Error Upload(int number, std::string_view package) override {
    if (file_.empty()) {
      progress_.Above([&] { sync::WritePackageDump(out_, package); });
      return {};
    }
    // A new file renamed over the name: a symbolic link planted there is
    // replaced, never followed to where someone else can read.
    if (base::Error err = util::ReplaceFileInItsDirectory(fmt::format("{}_{}", file_, number), package,
                                                          kPackageFileMode)) {
      logger::Parameterized("getUsers").Named("CreateFile").Error(err.Message());
      return err;
    }
    return {};
  }

 private:
  const std::string& file_;
  std::ostream& out_;
  sync::ProgressLine& progress_;
};

}  // namespace

base::Error GetUsersCommand(const base::ContextPtr& ctx, config::FlagStore& flags, std::ostream& out) {
  const logger::Parameterized log("GetUsers");
  auto cfg = config::LoadConfig(flags, log, true);
  if (!cfg) return cfg.error();
  auto limit = flags.GetFlagUintDefault("limit", 10);
  if (!limit) {
    log.Named("provider.GetFlagUintDefault").Error(limit.error().Message());
    return limit.error();
  }
  auto file = flags.GetFlagStrDefault("file", "");
  if (!file) {
    log.Named("provider.GetFlagStrDefault").Error(file.error().Message());
    return file.error();
  }
  using sync::DomainFilter;
  using sync::ValidityFilter;
  auto valid = ChoiceFlag(flags, log, "valid", "yes", "no", ValidityFilter::kAll, ValidityFilter::kValidOnly,
                          ValidityFilter::kInvalidOnly);
  if (!valid) return valid.error();
  auto domain = ChoiceFlag(flags, log, "domain", "allow", "deny", DomainFilter::kAll, DomainFilter::kAllowedOnly,
                           DomainFilter::kNotAllowedOnly);
  if (!domain) return domain.error();
  auto encrypt = flags.GetFlagBoolDefault("encrypt", false);
  if (!encrypt) {
    log.Named("provider.GetFlagBool").Error(encrypt.error().Message());
    return encrypt.error();
  }

  sync::PlanChoices choices;
  choices.cause = "get-users";
  choices.intake = sync::IntakePlan{*limit, *valid, *domain};
  choices.seal = *encrypt;
  return WriteUsers(ctx, *cfg, choices, *file, out);
}

base::Error WriteUsers(const base::ContextPtr& ctx, const config::General& cfg, const sync::PlanChoices& choices,
                       const std::string& file, std::ostream& out) {
  const logger::Parameterized log("getUsers");
  auto plan = sync::ResolvePlan(cfg, choices);
  if (!plan) {
    log.Named("action.GetUsers").Nested(plan.error().Message());
    return plan.error();
  }
  sync::LdapDirectory directory(*plan->directory);
  const sync::SystemClock clock;
  sync::ProgressLine progress(STDERR_FILENO, "written");
  PackageWriter writer(file, out, progress);
  sync::RunRequest request;
  request.read_ctx = ctx;
  request.on_tally = progress.Listener();
  base::Error err = sync::Run(*plan, sync::Seams{directory, &writer, nullptr, clock}, request);
  if (err) {
    log.Named("action.GetUsers").Nested(err.Message());
    return err;
  }
  log.Info("successful completion of obtaining users");
  return {};
}

}  // namespace krel::task
