#include "provider/paged_search.h"

#include <ldap.h>

#include <utility>

namespace krel::provider {
namespace {

// Every search reads the whole subtree, with the attributes asked for, and no
// limits of its own; the server's limits still apply.
SearchRequest fixedRequest(const std::string& base_dn, const std::string& filter,
                           std::vector<std::string> attributes) {
  SearchRequest req;
  req.base_dn = base_dn;
  req.filter = filter;
  req.attributes = std::move(attributes);
  req.scope = LDAP_SCOPE_SUBTREE;
  req.deref_aliases = LDAP_DEREF_SEARCHING;
  req.size_limit = 0;
  req.time_limit = 0;
  req.types_only = false;
  req.page_size = kPagingSize;
  return req;
}

}  // namespace

PagedSearch::PagedSearch(const logger::Parameterized& provider_log, std::shared_ptr<Connection> conn,
                         const std::string& base_dn, const std::string& filter,
                         std::vector<std::string> attributes)
    : log_(provider_log.Named("searchEntries")
               .With("baseDN", base_dn)
               .With("filter", filter)
               .With("pagingSize", kPagingSize)),
      conn_(std::move(conn)),
      request_(fixedRequest(base_dn, filter, std::move(attributes))) {}

base::Error PagedSearch::finishWith(base::Error err) {
  finished_ = true;
  return err;
}

base::Error PagedSearch::repeatedEntry(const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    if (seen_.Insert(entry.DN)) continue;
    base::Error err = base::Errorf(
        "ldap: the server sent the entry {} twice in one search (or, far less likely, two entries whose DNs "
        "share a 64-bit hash)",
        entry.DN);
    log_.Named("paging").Error(err.Message());
    return err;
  }
  return {};
}

void PagedSearch::noteReferences(const std::vector<std::string>& urls) {
  for (const std::string& url : urls) {
    if (references_.insert(url).second) log_.Debug("search reference not followed: {}", url);
  }
}

base::Result<std::optional<std::vector<Entry>>> PagedSearch::Next(const base::ContextPtr& ctx) {
  while (!finished_) {
    if (ctx->Done()) {
      log_.Debug(ctx->Err().Message());
      return base::Fail(finishWith(ctx->Err()));
    }
    auto page = conn_->Search(ctx, request_);
    if (!page) {
      if (ctx->Done() && page.error() == ctx->Err()) {
        log_.Debug(page.error().Message());
      } else {
        log_.Named("Conn.Search").Error(page.error().Message());
      }
      return base::Fail(finishWith(page.error()));
    }
    noteReferences(page->references);
    if (base::Error err = repeatedEntry(page->entries)) return base::Fail(finishWith(err));

    if (!page->has_paging_control || page->cookie.empty()) {
      finished_ = true;
      if (page->entries.empty()) break;
      return std::optional(std::move(page->entries));
    }
    request_.cookie = std::move(page->cookie);
    if (!page->entries.empty()) {
      empty_pages_in_a_row_ = 0;
      return std::optional(std::move(page->entries));
    }
    if (++empty_pages_in_a_row_ > kMaxEmptyPagesInARow) {
      base::Error err = base::Errorf("ldap: the server sent more than {} empty pages in a row", kMaxEmptyPagesInARow);
      log_.Named("paging").Error(err.Message());
      return base::Fail(finishWith(err));
    }
  }
  return std::optional<std::vector<Entry>>();
}

}  // namespace krel::provider
