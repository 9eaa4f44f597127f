#include <utility>

#include "provider/ldap.h"

namespace krel::provider {

base::Result<std::vector<Entry>> LDAPProvider::CheckConnect(const base::ContextPtr& ctx,
                                                            std::size_t count) const {
  const logger::Parameterized log = logger_.Named("CheckConnect");
  // Ends the connection on every way out.
  auto [check_ctx, cancel] = base::WithCancel(ctx);
  auto conn = connect(check_ctx);
  if (!conn) {
    log.Named("connect").Nested(conn.error().Message());
    return base::Fail(conn.error());
  }
  return FirstEntries(check_ctx, std::move(*conn), count);
}

base::Result<std::vector<Entry>> LDAPProvider::FirstEntries(const base::ContextPtr& ctx,
                                                            std::shared_ptr<Connection> conn,
                                                            std::size_t count,
                                                            const std::vector<std::string>& extra_attributes) const {
  const logger::Parameterized log = logger_.Named("CheckConnect");
  std::vector<Entry> result;
  // "*": every user attribute, the whole entry as a search without a list
  // shows it; operational attributes come only when named.
  std::vector<std::string> attributes{"*"};
  attributes.insert(attributes.end(), extra_attributes.begin(), extra_attributes.end());
  // The first page is always read, so that a search the server refuses is
  // reported even when no entry is wanted; later ones only while more are.
  PagedSearch search(logger_, std::move(conn), credential_.base_dn, "(objectClass=*)", std::move(attributes));
  do {
    auto page = search.Next(ctx);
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
