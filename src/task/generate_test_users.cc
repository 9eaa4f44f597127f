#include "task/generate_test_users.h"

#include <string>

#include "logger/parameterized.h"
#include "provider/ldap_from_config.h"
#include "sync/directory_access.h"
#include "task/test_users.h"

namespace krel::task {

base::Error GenerateTestUsersCommand(const base::ContextPtr& ctx, config::FlagStore& flags, std::ostream&) {
  const logger::Parameterized log("GenerateTestUsers");
  auto g = config::LoadConfig(flags, log);
  if (!g) return g.error();
  auto limit = flags.GetFlagUintDefault("limit", kGenerateTestUsersDefaultLimit);
  if (!limit) {
    log.Named("provider.GetFlagUintDefault").Error(limit.error().Message());
    return limit.error();
  }
  auto domain = flags.GetFlagStrDefault("domain", kGenerateTestUsersDefaultDomain);
  if (!domain) {
    log.Named("provider.GetFlagStrDefault").Error(domain.error().Message());
    return domain.error();
  }
  return CreateTestUsers(ctx, *g, *limit, *domain);
}

base::Error CreateTestUsers(const base::ContextPtr& ctx, const config::General& g, std::uint32_t limit, std::string_view domain) {
  return CreateTestUsersWith(
      ctx, [&g] { return provider::LDAPProviderFrom(sync::ResolveLDAPCredentials(g.ldap)); }, limit, domain);
}

}  // namespace krel::task
