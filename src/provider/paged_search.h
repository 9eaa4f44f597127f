#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "logger/parameterized.h"
#include "provider/connection.h"
#include "provider/entry.h"
#include "provider/seen_names.h"

namespace krel::provider {

// Entries per page of every search, whatever the configuration says.
inline constexpr int kPagingSize = 100;
// A server may answer a page with no entries and a cookie to go on with (one
// that hit its own time limit for the page does); this many in a row means it
// is going nowhere.
inline constexpr int kMaxEmptyPagesInARow = 100;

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
  // attributes when none is).
  PagedSearch(const logger::Parameterized& provider_log, std::shared_ptr<Connection> conn,
              const std::string& base_dn, const std::string& filter, std::vector<std::string> attributes = {});

  // The entries of the next page that has any; none once the last page has
  // been read. A failed or cut-off read is an error, after which nothing
  // follows: a partial read must never pass for a complete one.
  base::Result<std::optional<std::vector<Entry>>> Next(const base::ContextPtr& ctx);

  // The search references (referrals to other naming contexts) met so far,
  // each URL counted once. They are logged, never followed.
  std::size_t References() const { return references_.size(); }

 private:
  base::Error finishWith(base::Error err);
  // An error naming the first entry of `entries` that this search delivered
  // before; none when every one is new.
  base::Error repeatedEntry(const std::vector<Entry>& entries);
  void noteReferences(const std::vector<std::string>& urls);

  logger::Parameterized log_;
  std::shared_ptr<Connection> conn_;
  SearchRequest request_;
  bool finished_ = false;
  int empty_pages_in_a_row_ = 0;
  SeenNames seen_;
  std::set<std::string, std::less<>> references_;
};

}  // namespace krel::provider
