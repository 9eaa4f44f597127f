/*
 * Turns the stored settings into working connections and reads. Conn and Scan both work out the
 * candidate servers anew on each call; Conn then returns the first connection that works, while
 * Scan hands the set to a FailoverReader that can change servers midway.
 */
#include "provider/ldap.h"

#include <utility>

#include "provider/failover_reader.h"

namespace krel::provider {

// Starts with the default limits, which SetLimits can replace later.
LDAPProvider::LDAPProvider(config::LDAPCredentials credential)
    : connector_(std::move(credential), ConnectionLimits{}, logger::Parameterized("LDAPProvider")) {}

base::Result<CandidateSet> LDAPProvider::Candidates(const base::ContextPtr& ctx) const {
  return OperationCandidates(ctx, connector_.Settings(), Limits().dns, Limits().address_lookups, Logger());
}

base::Result<std::unique_ptr<Connection>> LDAPProvider::Conn(const base::ContextPtr& ctx) const {
  auto set = Candidates(ctx);
  if (!set) return base::Fail(set.error());
  auto serving = ConnectFirstWorking(ctx, connector_, *set, 0);
  if (!serving) return base::Fail(serving.error());
  return std::move(serving->conn);
}

base::Result<std::unique_ptr<DirectoryReader>> LDAPProvider::Scan(const base::ContextPtr& ctx,
                                                                  std::vector<SearchParams> list,
                                                                  ReadEvents events) const {
  // Both ways Scan can fail before a read exists pass through here, so each is logged once under
  // the same name and returned unchanged.
  auto fail = [&](const base::Error& err) {
    Logger().Named("Scan").Named("connect").Nested(err.Message());
    return base::Fail(err);
  };
  auto set = Candidates(ctx);
  if (!set) return fail(set.error());
  auto reader = FailoverReader::Open(connector_, ctx, std::move(*set), std::move(list), std::move(events));
  if (!reader) return fail(reader.error());
  return std::unique_ptr<DirectoryReader>(std::move(*reader));
}

}  // namespace krel::provider
