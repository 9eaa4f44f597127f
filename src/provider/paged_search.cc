#include "provider/paged_search.h"

#include <ldap.h>

#include <utility>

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

PagedSearch::PagedSearch(const logger::Parameterized& provider_log, std::shared_ptr<Connection> conn,
                         const std::string& base_dn, const std::string& filter)
    : log_(provider_log.Named("searchEntries")
               .With("baseDN", base_dn)
               .With("filter", filter)
               .With("pagingSize", kPagingSize)),
      conn_(std::move(conn)),
      request_(fixedRequest(base_dn, filter)) {}

base::Error PagedSearch::fail(base::Error err) {
  finished_ = true;
  return err;
}

base::Result<std::optional<std::vector<Entry>>> PagedSearch::Next(const base::ContextPtr& ctx) {
  while (!finished_) {
    if (ctx->Done()) {
      log_.Debug(ctx->Err().Message());
      return base::Fail(fail(ctx->Err()));
    }
    auto page = conn_->Search(ctx, request_);
    if (!page) {
      if (ctx->Done() && page.error() == ctx->Err()) {
        log_.Debug(page.error().Message());
      } else {
        log_.Named("Conn.Search").Error(page.error().Message());
      }
      return base::Fail(fail(page.error()));
    }

    if (!page->HasPagingControl || page->Cookie.empty()) {
      finished_ = true;
      if (page->Entries.empty()) break;
      return std::optional(std::move(page->Entries));
    }
    if (page->Cookie == request_.Cookie) {
      base::Error err = base::Error::New("ldap: the server sent the same paging cookie twice in a row");
      log_.Named("paging").Error(err.Message());
      return base::Fail(fail(err));
    }
    request_.Cookie = std::move(page->Cookie);
    if (!page->Entries.empty()) {
      empty_pages_in_a_row_ = 0;
      return std::optional(std::move(page->Entries));
    }
    if (++empty_pages_in_a_row_ > kMaxEmptyPagesInARow) {
      base::Error err = base::Errorf("ldap: the server sent more than {} empty pages in a row", kMaxEmptyPagesInARow);
      log_.Named("paging").Error(err.Message());
      return base::Fail(fail(err));
    }
  }
  return std::optional<std::vector<Entry>>();
}

}  // namespace krel::provider
