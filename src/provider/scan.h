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
// DNs, in that order.
class DirectoryScan : public DirectoryReader {
 public:
  DirectoryScan(const logger::Parameterized& provider_log, base::ContextPtr ctx, std::shared_ptr<Connection> conn,
                std::vector<SearchParams> list);

  // The next page, with the index of its definition. A pack with Err set ends
  // the scan: a search failed or the context ended. None once every search
  // is done.
  std::optional<PackEntries> Next() override;

 private:
  // Starts the search at the current position; false past the last one.
  bool startSearch();

  logger::Parameterized provider_log_;
  logger::Parameterized log_;  // LDAPProvider.Scan
  base::ContextPtr ctx_;
  std::shared_ptr<Connection> conn_;
  std::vector<SearchParams> list_;
  std::size_t definition_ = 0;
  std::size_t filter_ = 0;
  std::size_t base_dn_ = 0;
  std::optional<PagedSearch> search_;
  bool finished_ = false;
};

}  // namespace krel::provider
