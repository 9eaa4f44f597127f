/*
 * Walks the candidates of a set in order until one connects and binds, and hands back that
 * connection with its index. Each failure is noted with its server's address, and the kind of
 * failure decides whether the loop goes on, stops with that error, or ends with a summary of the
 * reasons gathered.
 */
#include "provider/failover.h"

#include <fmt/format.h>

#include "net/lookup_budget.h"
#include "provider/server_failure.h"

namespace krel::provider {

bool CandidateFailures::Note(std::size_t index, const base::Error& err) {
  last_ = err;
  reasons_.push_back(fmt::format("{}: {}", set_.candidates.at(index).Address(), err.Message()));
  // The servers after this one would need look-ups of their own too.
  if (err.Is(net::ErrAddressLookupsSpent())) {
    stopped_at_ = index;
    return false;
  }
  return true;
}

std::size_t CandidateFailures::NotTried() const {
  // With five candidates and the stop at index 1, 5 - 1 - 1 = 3 were not tried.
  return stopped_at_ ? set_.candidates.size() - *stopped_at_ - 1 : 0;
}

base::Error CandidateFailures::NoneWorked() const {
  // Counted from first_: with three candidates and first_ at 2, 3 <= 2 + 1 holds and the only
  // failure is returned unwrapped.
  if (set_.candidates.size() <= first_ + 1) return last_;
  return NoUsableServer(reasons_, NotTried(), last_);
}

base::Result<Serving> ConnectFirstWorking(const base::ContextPtr& ctx, const Connector& connector,
                                          const CandidateSet& set, std::size_t first, const ReadEvents& events) {
  const logger::Parameterized log = connector.Logger().Named("failover");
  CandidateFailures failures(set, first);
  for (std::size_t i = first; i < set.candidates.size(); ++i) {
    ConnectAttempt attempt = connector.Connect(ctx, set, i);
    if (attempt.conn) return Serving{std::move(attempt.conn), i};
    const base::Error& err = attempt.steps.err;
    // Leaving by break still reports through NoneWorked, with the count of servers not tried.
    if (!failures.Note(i, err)) break;
    // Refused credentials would be refused everywhere, and every try counts
    // towards locking the account out.
    if (!TryNextServer(err) || (ctx && ctx->Done())) return base::Fail(err);
    if (i + 1 < set.candidates.size()) {
      log.Error("{}: {}; trying {}", set.candidates[i].Address(), err.Message(), set.candidates[i + 1].Address());
      if (events.failover) events.failover();
    }
  }
  return base::Fail(failures.NoneWorked());
}

}  // namespace krel::provider
