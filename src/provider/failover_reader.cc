/*
 * Reads a directory page by page and moves the whole read to a later candidate when the current
 * server fails. Open starts the first scan; Next passes its packs on until one carries an error,
 * then either returns that error or drops the scan and starts another. All scans share one time
 * limit, whose context every attempt derives from.
 */
#include "provider/failover_reader.h"

#include <utility>

#include <fmt/format.h>

#include "provider/server_failure.h"

namespace krel::provider {

// The context is taken from limit_, which must therefore be initialized first; the member order in
// the class ensures it.
FailoverReader::FailoverReader(const Connector& connector, const base::ContextPtr& ctx, CandidateSet set,
                               std::vector<SearchParams> list, ReadEvents events)
    : connector_(connector),
      limit_(ctx, connector.Settings().read_time_limit),
      ctx_(limit_.Ctx()),
      set_(std::move(set)),
      list_(std::move(list)),
      events_(std::move(events)),
      log_(connector.Logger().Named("Scan")) {}

base::Result<std::unique_ptr<FailoverReader>> FailoverReader::Open(const Connector& connector,
                                                                   const base::ContextPtr& ctx, CandidateSet set,
                                                                   std::vector<SearchParams> list, ReadEvents events) {
  std::unique_ptr<FailoverReader> reader(
      new FailoverReader(connector, ctx, std::move(set), std::move(list), std::move(events)));
  if (base::Error err = reader->startFrom(0)) return base::Fail(reader->limit_.Explain(err));
  return reader;
}

// Each attempt gets its own cancel scope under the read's context, so one attempt can be ended
// while the overall time limit keeps running. On failure scan_ stays unset.
base::Error FailoverReader::startFrom(std::size_t first) {
  attempt_.emplace(base::WithCancel(ctx_));
  auto serving = ConnectFirstWorking(attempt_->Ctx(), connector_, set_, first, events_);
  if (!serving) return serving.error();
  serving_ = serving->index;
  const std::string server = set_.candidates[serving_].Address();
  log_.Info("reading from {}", server);
  if (events_.serving) events_.serving(server);
  scan_ = std::make_unique<DirectoryScan>(connector_.Logger(), attempt_->Ctx(), std::move(serving->conn), list_,
                                          connector_.Settings().page_size);
  return {};
}

// An ended context rules out a restart even for a failure another server could help with. With
// three candidates, a read on index 2 cannot restart, as 2 + 1 < 3 is false.
bool FailoverReader::restartable(const base::Error& err) const {
  return TryNextServer(err) && !ctx_->Done() && serving_ + 1 < set_.candidates.size();
}

std::optional<PackEntries> FailoverReader::Next() {
  // No scan is left after a failed restart, so the call following that error ends the read.
  if (!scan_) return std::nullopt;
  std::optional<PackEntries> pack = scan_->Next();
  if (!pack) return pack;
  if (!pack->err) {
    entries_read_ += pack->items.size();
    return pack;
  }
  if (!restartable(pack->err)) {
    pack->err = limit_.Explain(pack->err);
    // Lost with no server left to read from: what was read goes, and the
    // operator learns how far the read got and that no package went out.
    if (TryNextServer(pack->err) && !ctx_->Done()) {
      pack->err = base::Error::Wrap(fmt::format("{}; the read was cut off after {} entries with no other server to "
                                                "try, and nothing was sent",
                                                pack->err.Message(), entries_read_),
                                    pack->err);
    }
    return pack;
  }

  log_.Named("failover").Error("{}: the read was cut off: {}; reading again from the first page on the next server",
                               set_.candidates[serving_].Address(), pack->err.Message());
  if (events_.failover) events_.failover();
  // The failed read's connection goes before the next one is made.
  scan_.reset();
  attempt_.reset();
  // Starting after serving_ means servers already passed over are not tried again. The error pack
  // keeps the index of the pack that failed.
  if (base::Error err = startFrom(serving_ + 1)) return PackEntries{limit_.Explain(err), {}, pack->index};
  // The new scan begins at the first page, so entries counted on the lost server would inflate a
  // later cut-off message.
  entries_read_ = 0;
  PackEntries restart;
  restart.restart = true;
  restart.index = pack->index;
  return restart;
}

}  // namespace krel::provider
