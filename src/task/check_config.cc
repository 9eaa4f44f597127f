#include "task/check_config.h"

#include <fmt/format.h>

#include "config/err_messages.h"
#include "logger/parameterized.h"
#include "scheduler/parser.h"
#include "sync/directory_access.h"
#include "sync/platform_key.h"
#include "transport/integration_api.h"
#include "task/config_checks.h"

namespace krel::task {
namespace {

constexpr const char* kIncorrect = "config file is incorrect";
constexpr const char* kCorrect = "config file is correct";

// Every line with its problem, where the scheduler would stop at the first.
base::Error scheduleProblems(const std::vector<std::string>& schedules) {
  config::ErrMessages errs;
  for (std::size_t i = 0; i < schedules.size(); ++i) {
    auto parsed = scheduler::parseSchedule(schedules[i]);
    if (!parsed) errs.Add(fmt::format("automation.schedule[{}]: {}", i, parsed.error().Message()));
  }
  return errs.AsError();
}

}  // namespace

base::Error LogConfigProblems(const config::General& cfg) {
  const logger::Parameterized log("checkConfig");
  base::Error first;
  // Every accessor runs, so the log shows all problems at once.
  auto check = [&](const char* name, const base::Error& err) {
    if (!err) return;
    log.Named(name).Error(err.Message());
    if (!first) first = err;
  };
  auto searches = cfg.ResolveLDAPSearches();
  check("GetLDAPSearches", searches ? base::Error{} : searches.error());
  auto api = transport::UploadAPI(cfg.integration);
  check("GetIntegrationAPI", api ? base::Error{} : api.error());
  auto key = sync::ResolveKrelPubKey(cfg.krel);
  check("GetKrelPubKey", key ? base::Error{} : key.error());
  auto credentials = sync::ResolveLDAPCredentials(cfg.ldap);
  check("GetLDAPCredentials", credentials ? base::Error{} : credentials.error());
  auto safeguard = cfg.ResolveSafeguard();
  check("GetSafeguard", safeguard ? base::Error{} : safeguard.error());
  auto metrics = cfg.ResolveMetrics();
  check("GetMetrics", metrics ? base::Error{} : metrics.error());
  auto automation = cfg.ResolveAutomation();
  check("GetAutomation", automation ? base::Error{} : automation.error());
  // The lines that passed the task check go through the scheduler's own
  // parser, so a schedule the service would refuse is not called correct.
  if (automation) check("parseSchedules", scheduleProblems(automation->schedules));
  // What reads well but would fail at the first run.
  check("checkFilters", SearchFilterProblems(cfg));
  check("checkHosts", HostProblems(cfg));
  check("checkFiles", FileProblems(cfg));
  check("checkKeytab", KeytabProblems(cfg));
  check("checkKDC", KDCProblems(cfg));
  // Harmless, but a password left in the file is what the keytab was to
  // do away with.
  for (const std::string& key : KeysUnusedByGSSAPI(cfg)) {
    log.Named("unusedKeys").Info("warning: {} is not used with ldap.bind: gssapi", key);
  }
  // Ignored as ever, but a misspelt key is otherwise a setting silently
  // missing.
  for (const std::string& key : cfg.unknown_keys) {
    log.Named("unknownKeys").Info("warning: unknown key {} is ignored", key);
  }
  return first;
}

base::Error CheckConfigCommand(const config::General& cfg, std::ostream& out) {
  if (LogConfigProblems(cfg)) {
    out << kIncorrect << '\n' << std::flush;
    return base::Error::New(kIncorrect);
  }
  out << kCorrect << '\n' << std::flush;
  return {};
}

}  // namespace krel::task
