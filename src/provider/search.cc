#include <ldap.h>

#include "provider/ldap.h"

namespace krel::provider {

namespace {

// Every search reads the whole subtree with all user attributes and no
// limits of its own; the server's limits still apply.
SearchRequest fixedRequest(const std::string& base_dn, const std::string& filter) {
  SearchRequest req;
  req.BaseDN = base_dn;
  req.Filter = filter;
  req.Scope = LDAP_SCOPE_SUBTREE;
  req.DerefAliases = LDAP_DEREF_SEARCHING;
  req.SizeLimit = 0;
  req.TimeLimit = 0;
  req.TypesOnly = false;
  req.PageSize = kPagingSize;
  return req;
}

}  // namespace

void LDAPProvider::searchEntries(const base::ContextPtr& ctx, const std::shared_ptr<Connection>& conn,
                                 const std::string& base_dn, const std::string& filter,
                                 const base::Chan<packEntries>& out) const {
  const logger::Parameterized log = logger_.Named("searchEntries")
                                        .With("baseDN", base_dn)
                                        .With("filter", filter)
                                        .With("pagingSize", kPagingSize);
  SearchRequest req = fixedRequest(base_dn, filter);

  for (;;) {
    // A search cut off by its context reports that, like a failed one, so
    // that a partial read is never taken for a complete one.
    if (ctx->Done()) {
      log.Debug(ctx->Err().Message());
      out.Send(packEntries{ctx->Err(), {}});
      return;
    }
    auto page = conn->Search(ctx, req);
    if (!page) {
      if (ctx->Done() && page.error() == ctx->Err()) {
        log.Debug(page.error().Message());
      } else {
        log.Named("Conn.Search").Error(page.error().Message());
      }
      out.Send(packEntries{page.error(), {}});
      return;
    }
    if (page->Entries.empty()) return;
    bool more = page->HasPagingControl && !page->Cookie.empty();
    req.Cookie = std::move(page->Cookie);
    out.Send(packEntries{{}, std::move(page->Entries)});
    if (!more) return;
  }
}

}  // namespace krel::provider
