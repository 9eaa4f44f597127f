#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "provider/candidates.h"
#include "provider/connection.h"
#include "provider/connector.h"

namespace krel::provider {

// What a read tells its owner as it goes, both optional.
struct ReadEvents {
  // A read begins, or begins again, on the server "host:port".
  std::function<void(const std::string& server)> serving;
  // The read left a server for the next one.
  std::function<void()> failover;
};

// A connection to the candidate at `index` of its set.
struct Serving {
  std::unique_ptr<Connection> conn;
  std::size_t index = 0;
};

// The first candidate of `set` from `first` on that connects and binds. A
// failure that the next server cannot help with (TryNextServer: refused
// credentials, an untrusted certificate, a run that was stopped) ends the
// search at once. Every move to the next candidate is logged under
// LDAPProvider.failover and told to `events`.
base::Result<Serving> ConnectFirstWorking(const base::ContextPtr& ctx, const Connector& connector,
                                          const CandidateSet& set, std::size_t first,
                                          const ReadEvents& events = {});

// The failures of the candidates of one set tried in order from `first`, for
// the error of a try in which none worked.
class CandidateFailures {
 public:
  explicit CandidateFailures(const CandidateSet& set, std::size_t first = 0) : set_(set), first_(first) {}

  // Notes the failure of the candidate at `index`. False when the ones after
  // it cannot be tried: the time for looking up their addresses is spent.
  bool Note(std::size_t index, const base::Error& err);
  const base::Error& Last() const { return last_; }
  // The candidates after the one whose failure stopped the try; none when
  // nothing stopped it.
  std::size_t NotTried() const;
  // The error of a try in which none worked: with one candidate to try, its
  // own error, as without fail-over; else every candidate's reason
  // (NoUsableServer).
  base::Error NoneWorked() const;

 private:
  const CandidateSet& set_;
  std::size_t first_;
  std::vector<std::string> reasons_;  // "host:port: error", in the order tried
  base::Error last_ = base::Error::New("ldap: no directory server left to try");
  std::optional<std::size_t> stopped_at_;
};

}  // namespace krel::provider
