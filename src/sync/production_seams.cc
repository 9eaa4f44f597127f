/*
 * Starts a run's directory read by handing its searches and events to the provider's scan.
 */
#include "sync/production_seams.h"

#include "logger/parameterized.h"

namespace krel::sync {

base::Result<std::unique_ptr<provider::DirectoryReader>> LdapDirectory::Open(
    const base::ContextPtr& ctx, std::vector<provider::SearchParams> searches, provider::ReadEvents events) {
  auto scan = ldap_.Scan(ctx, std::move(searches), std::move(events));
  // Logged here because Run passes this error on without a log line.
  if (!scan) logger::Parameterized("GetUsers").Named("ldapProvider.Scan").Nested(scan.error().Message());
  return scan;
}

}  // namespace krel::sync
