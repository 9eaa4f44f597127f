#pragma once

#include <chrono>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace krel::provider {

// The overall limit of one read of the directory (ldap.read_time_limit):
// connecting and every page of every search. A server whose cookies go round
// while it sends new entries, or that sends a page a little at a time, ends
// here at the latest. The limit ends when the object goes.
class ReadTimeLimit {
 public:
  ReadTimeLimit(const base::ContextPtr& parent, std::chrono::milliseconds limit);

  // The context the read runs under.
  const base::ContextPtr& Ctx() const { return scope_.Ctx(); }
  // `err` as it is, with an explanation naming the limit when the limit is
  // what ended the read (not a deadline or a cancellation of the caller's).
  base::Error Explain(base::Error err) const;

 private:
  std::chrono::milliseconds limit_;
  base::Clock::time_point deadline_;
  base::CancelScope scope_;
};

// "30m", "1.5s", "300ms": a limit as an operator reads it.
std::string LimitText(std::chrono::nanoseconds limit);

}  // namespace krel::provider
