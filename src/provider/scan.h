#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "base/context.h"
#include "logger/parameterized.h"
#include "provider/connection.h"
#include "provider/directory_reader.h"
#include "provider/paged_search.h"
#include "provider/records.h"

namespace krel::provider {

// A read of the directory through a list of search definitions, pulled a
// page at a time on the caller's thread over one connection. The searches run
// one after another: every definition, each of its filters, each of its base
// DNs, in that order. Every page asks for `page_size` entries. When the
// server forgets a paging cookie, the read starts again from the first page
// of the first search on the same connection, once: a pack with `restart`
// set tells the caller to drop what it holds. A second time fails the read.
class DirectoryScan : public DirectoryReader {
 public:
  // The scan owns `conn`, and unbinds it when the scan is done or goes.
  DirectoryScan(const logger::Parameterized& provider_log, base::ContextPtr ctx, std::unique_ptr<Connection> conn,
                std::vector<SearchParams> list, int page_size = kPagingSize);

  // The next page, with the index of its definition. A pack with Err set ends
  // the scan: a search failed or the context ended. None once every search
  // is done.
  std::optional<PackEntries> Next() override;

 private:
  // Starts the search at the current position; false past the last one.
  bool startSearch();
  // Goes back to the first search after `err`, a forgotten cookie, and
  // returns the pack that says so.
  PackEntries restart(const base::Error& err, int index);

  logger::Parameterized provider_log_;
  logger::Parameterized log_;  // LDAPProvider.Scan
  base::ContextPtr ctx_;
  std::unique_ptr<Connection> conn_;
  std::vector<SearchParams> list_;
  std::size_t definition_ = 0;
  std::size_t filter_ = 0;
  std::size_t base_dn_ = 0;
  int page_size_;
  std::optional<PagedSearch> search_;
  bool restarted_ = false;
  bool finished_ = false;
};

}  // namespace krel::provider
