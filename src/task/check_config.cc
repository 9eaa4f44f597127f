#include "task/check_config.h"

#include "logger/parameterized.h"

namespace krel::task {

base::Error checkConfig(const config::General& cfg) {
  const logger::Parameterized log("checkConfig");
  base::Error first;
  // Every accessor runs, so the log shows all problems at once.
  auto check = [&](const char* name, const base::Error& err) {
    if (!err) return;
    log.Named(name).Error(err.Message());
    if (!first) first = err;
  };
  auto searches = cfg.GetLDAPSearches();
  check("GetLDAPSearches", searches ? base::Error{} : searches.error());
  auto api = cfg.GetIntegrationAPI();
  check("GetIntegrationAPI", api ? base::Error{} : api.error());
  auto key = cfg.GetKrelPubKey();
  check("GetKrelPubKey", key ? base::Error{} : key.error());
  auto credentials = cfg.GetLDAPCredentials();
  check("GetLDAPCredentials", credentials ? base::Error{} : credentials.error());
  auto automation = cfg.GetAutomation();
  check("GetAutomation", automation ? base::Error{} : automation.error());
  return first;
}

base::Error CheckConfig(const config::General& cfg, std::ostream& out) {
  out << (checkConfig(cfg) ? "config file is incorrect\n" : "config file is correct\n") << std::flush;
  return {};
}

}  // namespace krel::task
