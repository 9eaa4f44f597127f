#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "config/records.h"
#include "logger/parameterized.h"
#include "provider/connection.h"
#include "provider/entry.h"
#include "provider/seen_names.h"

namespace krel::provider {

// Entries per page of a search unless ldap.page_size says otherwise.
inline constexpr int kPagingSize = config::kDefaultLDAPPageSize;
// A server may answer a page with no entries and a cookie to go on with (one
// that hit its own time limit for the page does); this many in a row means it
// is going nowhere.
inline constexpr int kMaxEmptyPagesInARow = 100;

// A server that no longer knows the paging cookie it gave: it refused it
// (Active Directory after evicting it: "Error processing control", data
// 00000057; OpenLDAP: "paged results cookie is invalid"), or answered it with
// the search's first entry again (389 Directory Server after a restart).
// Errors of this kind wrap this value.
const base::Error& ErrCookieForgotten();

// One paged search of the whole subtree under a base DN, read a page at a
// time on the caller's thread. Only a page without a cookie ends it. The
// cookie is opaque (RFC 2696): whatever the server sent goes back, also when
// it repeats the one before, as Active Directory does on every page. A server
// that makes no progress shows it by what it sends instead: an entry it sent
// before in this search, or too many empty pages in a row.
class PagedSearch {
 public:
  // `provider_log` is the provider's logger; the search logs under its
  // "searchEntries" step. The entries carry the `attributes` named (all user
  // attributes when none is); every page asks for `page_size` entries.
  // `conn` is the caller's, and must outlive the search.
  PagedSearch(const logger::Parameterized& provider_log, Connection& conn,
              const std::string& base_dn, const std::string& filter, std::vector<std::string> attributes = {},
              int page_size = kPagingSize);
  // Abandons the request for a page that was asked for and not read.
  ~PagedSearch();
  PagedSearch(const PagedSearch&) = delete;
  PagedSearch& operator=(const PagedSearch&) = delete;

  // From now on a server that forgets the cookie ends the search with an
  // error that is ErrCookieForgotten, logged at debug level only: the caller
  // reads everything again from the first page. Without it that is a failure
  // like any other.
  void ReportForgottenCookie() { report_forgotten_cookie_ = true; }

  // The entries of the next page that has any; none once the last page has
  // been read. A failed or cut-off read is an error, after which nothing
  // follows: a partial read must never pass for a complete one. The page
  // after the one returned is asked for before it is returned, so that the
  // server prepares it while the caller converts this one; its errors come
  // with the next call, and a context that ends abandons it.
  base::Result<std::optional<std::vector<Entry>>> Next(const base::ContextPtr& ctx);

  // The search references (referrals to other naming contexts) met so far,
  // each URL counted once. They are logged, never followed.
  std::size_t References() const { return references_.size(); }

 private:
  base::Error finishWith(base::Error err);
  // Sends the request for the next page, unless it went out already; a
  // request that cannot be sent is sent again, and fails, at the next read.
  base::Result<int> requestPage(const base::ContextPtr& ctx);
  void abandonPending();
  // `err` of a page, made ErrCookieForgotten when the page was asked for
  // `with_cookie` and the server says it no longer knows the cookie;
  // otherwise unchanged.
  base::Error forgottenCookie(base::Error err, bool with_cookie) const;
  // Whether `page`, asked for `with_cookie`, begins with the search's first
  // entry again: 389 Directory Server answers a cookie it does not know by
  // starting the search again.
  bool startsAgain(const SearchPage& page, bool with_cookie) const;
  // An error naming the first entry of `entries` that this search delivered
  // before; none when every one is new.
  base::Error repeatedEntry(const std::vector<Entry>& entries);
  void noteReferences(const std::vector<std::string>& urls);

  logger::Parameterized log_;
  Connection* conn_;
  SearchRequest request_;
  std::optional<int> pending_;  // the message id of the page asked for and not read yet
  bool finished_ = false;
  int empty_pages_in_a_row_ = 0;
  SeenNames seen_;
  std::optional<std::string> first_dn_;  // of the first entry this search delivered
  bool report_forgotten_cookie_ = false;
  std::set<std::string, std::less<>> references_;
};

}  // namespace krel::provider
