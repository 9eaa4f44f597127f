/*
 * Puts one deadline on a whole read and, when that deadline is what ended it, adds the configured
 * limit to the error's explanation. The constructor keeps the deadline beside the scope so that
 * Explain can compare the clock with it later.
 */
#include "provider/read_time_limit.h"

#include <fmt/format.h>

namespace krel::provider {

ReadTimeLimit::ReadTimeLimit(const base::ContextPtr& parent, std::chrono::milliseconds limit)
    : limit_(limit),
      deadline_(base::Clock::now() + std::chrono::duration_cast<base::Clock::duration>(limit)),
      scope_(base::WithDeadline(parent, deadline_)) {}

base::Error ReadTimeLimit::Explain(base::Error err) const {
  // A caller's deadline that came first ended the read before this one
  // passed; its owner says so.
  if (!err || !err.Is(base::ErrDeadlineExceeded()) || base::Clock::now() < deadline_) return err;
  return base::Error::Explained(
      err, fmt::format("the directory was not read within its read time limit of {} (ldap.read_time_limit): {}",
                       LimitText(limit_), err.Explanation()));
}

std::string LimitText(std::chrono::nanoseconds limit) {
  using namespace std::chrono;
  // Whole minutes only: 120 s reads "2m", while 90 s falls through to "90s".
  if (limit >= minutes(1) && limit % minutes(1) == nanoseconds::zero()) {
    return fmt::format("{}m", duration_cast<minutes>(limit).count());
  }
  if (limit >= seconds(1)) return fmt::format("{:g}s", duration<double>(limit).count());
  // Rounds down, so anything under a millisecond reads "0ms".
  return fmt::format("{}ms", duration_cast<milliseconds>(limit).count());
}

}  // namespace krel::provider
