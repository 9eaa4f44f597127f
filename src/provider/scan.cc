/*
 * Walks a list of search definitions as nested loops that are suspended between calls: the
 * position lives in definition_, filter_ and base_dn_, and search_ holds the running search. Next
 * pulls one page from it, and moves base_dn_ on once it is exhausted; startSearch carries that
 * over into the next filter or definition. A forgotten cookie resets the position once.
 */
#include "provider/scan.h"

#include <utility>

#include "provider/ldap.h"

namespace krel::provider {

DirectoryScan::DirectoryScan(const logger::Parameterized& provider_log, base::ContextPtr ctx,
                             std::unique_ptr<Connection> conn, std::vector<SearchParams> list, int page_size)
    : provider_log_(provider_log),
      log_(provider_log.Named("Scan")),
      ctx_(std::move(ctx)),
      conn_(std::move(conn)),
      list_(std::move(list)),
      page_size_(page_size) {}

bool DirectoryScan::startSearch() {
  for (; definition_ < list_.size(); ++definition_, filter_ = 0, base_dn_ = 0) {
    const SearchParams& params = list_[definition_];
    // With two base DNs, base_dn_ at 2 wraps to 0 and filter_ moves on. A definition without
    // filters or base DNs fails the test below and is skipped.
    if (base_dn_ >= params.base_dns.size()) {
      base_dn_ = 0;
      ++filter_;
    }
    if (filter_ < params.filters.size() && base_dn_ < params.base_dns.size()) {
      search_.emplace(provider_log_, *conn_, params.base_dns[base_dn_], params.filters[filter_],
                      params.attributes, page_size_);
      // After the one restart, a forgotten cookie is left as an ordinary failure.
      if (!restarted_) search_->ReportForgottenCookie();
      return true;
    }
  }
  return false;
}

PackEntries DirectoryScan::restart(const base::Error& err, int index) {
  log_.Named("restart").Info("the server forgot the paging cookie: {}; reading everything again from the first page "
                             "on the same server",
                             err.Message());
  restarted_ = true;
  search_.reset();
  definition_ = 0;
  filter_ = 0;
  base_dn_ = 0;
  PackEntries pack;
  pack.restart = true;
  pack.index = index;
  return pack;
}

std::optional<PackEntries> DirectoryScan::Next() {
  while (!finished_) {
    if (!search_) {
      if (!startSearch()) break;
      if (ctx_->Done()) {
        log_.Debug(ctx_->Err().Message());
        finished_ = true;
        return PackEntries{ctx_->Err(), {}, list_[definition_].index};
      }
    }
    const int index = list_[definition_].index;
    auto page = search_->Next(ctx_);
    if (!page) {
      if (page.error().Is(ErrCookieForgotten()) && !restarted_) return restart(page.error(), index);
      log_.Named("pipe").Debug(page.error().Message());
      finished_ = true;
      return PackEntries{page.error(), {}, index};
    }
    if (*page) return PackEntries{{}, std::move(**page), index};
    search_.reset();
    ++base_dn_;
  }
  finished_ = true;
  // Also reached by a call after a failure, when search_ may still point at this connection; it
  // has no request pending then, so its destructor leaves the connection alone.
  conn_.reset();
  return std::nullopt;
}

}  // namespace krel::provider
