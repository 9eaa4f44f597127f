#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "logger/parameterized.h"
#include "provider/directory_reader.h"
#include "provider/candidates.h"
#include "provider/connector.h"
#include "provider/failover.h"
#include "provider/read_time_limit.h"
#include "provider/records.h"
#include "provider/scan.h"

namespace krel::provider {

// A read of the directory that survives the loss of its server. When the
// connection fails during the read (cut, gone silent, the server busy), the
// read starts again from the first page on the next candidate: a paging
// cookie means something only to the server that gave it. Before the first
// pack of the new read comes one with `restart` set, so that the caller drops
// what it holds of the failed one. Each candidate serves at most one read;
// when none is left, the failure ends the read as it would have without
// fail-over. The whole read, every server included, has the read time limit
// of the connector's settings, and every page their page size.
class FailoverReader : public DirectoryReader {
 public:
  // Connects to the first candidate of `set` that works.
  static base::Result<std::unique_ptr<FailoverReader>> Open(const Connector& connector, const base::ContextPtr& ctx,
                                                            CandidateSet set, std::vector<SearchParams> list,
                                                            ReadEvents events);

  std::optional<PackEntries> Next() override;

 private:
  FailoverReader(const Connector& connector, const base::ContextPtr& ctx, CandidateSet set,
                 std::vector<SearchParams> list, ReadEvents events);

  // Starts the read on the first candidate from `first` on that works.
  base::Error startFrom(std::size_t first);
  // Whether the read that failed with `err` goes on elsewhere.
  bool restartable(const base::Error& err) const;

  Connector connector_;
  ReadTimeLimit limit_;
  base::ContextPtr ctx_;  // the limit's
  CandidateSet set_;
  std::vector<SearchParams> list_;
  ReadEvents events_;
  logger::Parameterized log_;  // LDAPProvider.Scan
  std::size_t serving_ = 0;
  std::size_t entries_read_ = 0;  // by the current read, for the error that ends it
  // Ends the current read's connection when the read is given up.
  std::optional<base::CancelScope> attempt_;
  std::unique_ptr<DirectoryScan> scan_;
};

}  // namespace krel::provider
