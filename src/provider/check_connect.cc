#include <utility>

#include "provider/ldap.h"
#include "provider/read_time_limit.h"

namespace krel::provider {

base::Result<std::vector<Entry>> LDAPProvider::CheckConnect(const base::ContextPtr& ctx,
                                                            std::size_t count) const {
  const logger::Parameterized log = Logger().Named("CheckConnect");
  // Ends the connection on every way out.
  const ReadTimeLimit limit(ctx, ReadLimit());
  auto conn = Conn(limit.Ctx());
  if (!conn) {
    base::Error err = limit.Explain(conn.error());
    log.Named("connect").Nested(err.Message());
    return base::Fail(err);
  }
  auto entries = FirstEntries(limit.Ctx(), **conn, count);
  if (!entries) return base::Fail(limit.Explain(entries.error()));
  return entries;
}

base::Result<std::vector<Entry>> LDAPProvider::FirstEntries(const base::ContextPtr& ctx, Connection& conn,
                                                            std::size_t count,
                                                            const std::vector<std::string>& extra_attributes) const {
  const logger::Parameterized log = Logger().Named("CheckConnect");
  std::vector<Entry> result;
  // "*": every user attribute, the whole entry as a search without a list
  // shows it; operational attributes come only when named.
  std::vector<std::string> attributes{"*"};
  attributes.insert(attributes.end(), extra_attributes.begin(), extra_attributes.end());
  // The first page is always read, so that a search the server refuses is
  // reported even when no entry is wanted; later ones only while more are.
  std::optional<PagedSearch> search;
  const std::string& base_dn = BindSettings().base_dn;
  search.emplace(Logger(), conn, base_dn, "(objectClass=*)", attributes, PageSize());
  search->ReportForgottenCookie();
  do {
    auto page = search->Next(ctx);
    if (!page && page.error().Is(ErrCookieForgotten())) {
      // Once, from the first page: what was taken may be missing entries.
      log.Named("restart").Info("the server forgot the paging cookie: {}; reading again from the first page",
                                page.error().Message());
      result.clear();
      search.emplace(Logger(), conn, base_dn, "(objectClass=*)", attributes, PageSize());
      continue;
    }
    if (!page) {
      log.Named("pipePack").Nested(page.error().Message());
      return base::Fail(page.error());
    }
    if (!*page) break;
    for (Entry& entry : **page) {
      if (result.size() >= count) break;
      result.push_back(std::move(entry));
    }
  } while (result.size() < count);
  return result;
}

}  // namespace krel::provider
