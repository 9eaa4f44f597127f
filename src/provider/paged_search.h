#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "logger/parameterized.h"
#include "provider/connection.h"
#include "provider/entry.h"

namespace krel::provider {

// Entries per page of every search, whatever the configuration says.
inline constexpr int kPagingSize = 100;
// A server may answer a page with no entries and a cookie to go on with (one
// that hit its own time limit for the page does); this many in a row means it
// is going nowhere.
inline constexpr int kMaxEmptyPagesInARow = 100;

// One paged search of the whole subtree under a base DN, read a page at a
// time on the caller's thread. Only a page without a cookie ends it.
class PagedSearch {
 public:
  // `provider_log` is the provider's logger; the search logs under its
  // "searchEntries" step.
  PagedSearch(const logger::Parameterized& provider_log, std::shared_ptr<Connection> conn,
              const std::string& base_dn, const std::string& filter);

  // The entries of the next page that has any; none once the last page has
  // been read. A failed or cut-off read is an error, after which nothing
  // follows: a partial read must never pass for a complete one.
  base::Result<std::optional<std::vector<Entry>>> Next(const base::ContextPtr& ctx);

 private:
  base::Error fail(base::Error err);

  logger::Parameterized log_;
  std::shared_ptr<Connection> conn_;
  SearchRequest request_;
  bool finished_ = false;
  int empty_pages_in_a_row_ = 0;
};

}  // namespace krel::provider
