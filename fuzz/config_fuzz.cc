// The YAML configuration file: decoded and checked as every command loads
// it, then resolved by each section's accessor as the commands ask for them,
// the schedules parsed as the service parses them. Input: the file's text.
#include <string>

#include "base/context.h"
#include "config/general.h"
#include "fuzz_input.h"
#include "scheduler/parser.h"
#include "sync/directory_access.h"
#include "sync/platform_key.h"
#include "transport/integration_api.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto cfg = krel::config::ParseText(std::string(krel::fuzz::AsText(data, size)));
  if (!cfg) return 0;
  // Secret files are read from the machine, which would make a run depend
  // on what it holds; the inline values are resolved instead.
  cfg->ldap.password_file.clear();
  cfg->integration.token_file.clear();
  cfg->krel.public_key_file.clear();

  (void)cfg->ResolveLDAPSearches();
  (void)krel::sync::ResolveLDAPCredentials(cfg->ldap);
  (void)krel::transport::UploadAPI(cfg->integration);
  (void)krel::transport::ConnectionTestAPI(cfg->integration);
  (void)krel::sync::ResolveKrelPubKey(cfg->krel);
  (void)cfg->commonDomains();
  if (auto automation = cfg->ResolveAutomation()) (void)krel::scheduler::parseSchedules(automation->schedules);
  return 0;
}
