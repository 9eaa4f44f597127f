/*
 * Wraps a resolver so that all its look-ups draw on one shared amount of time. Each look-up runs
 * under a context limited to what is left, and the time it took is then subtracted. Once nothing
 * is left, further names fail without reaching the wrapped resolver.
 */
#include "net/lookup_budget.h"

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "util/duration_text.h"

namespace krel::net {
namespace {

class Budget {
 public:
  explicit Budget(std::chrono::milliseconds total) : total_(total), left_(total) {}

  std::chrono::milliseconds Total() const { return total_; }
  base::Clock::duration Left() {
    std::lock_guard lock(mu_);
    return left_;
  }
  void Spend(base::Clock::duration d) {
    std::lock_guard lock(mu_);
    // Never goes below zero, even when look-ups overlap and each was granted the same rest: with
    // 10 s left, two that take 6 s each leave 4 s and then 0.
    left_ -= std::min(d, left_);
  }

 private:
  const std::chrono::milliseconds total_;
  std::mutex mu_;
  base::Clock::duration left_;
};

// "resolve dc7.corp.example: the look-ups of the directory servers'
// addresses took their limit of 30 s in all".
base::Error Spent(const std::string& host, std::chrono::milliseconds total) {
  return base::Error::Wrap(fmt::format("resolve {}: the look-ups of the directory servers' addresses took their "
                                       "limit of {} in all",
                                       host, util::DurationText(total)),
                           ErrAddressLookupsSpent());
}

}  // namespace

const base::Error& ErrAddressLookupsSpent() {
  static const base::Error err = base::Error::New("the address look-ups took their time limit in all");
  return err;
}

HostResolver WithinLookupBudget(HostResolver resolve, std::chrono::milliseconds total) {
  auto budget = std::make_shared<Budget>(total);
  return [resolve = std::move(resolve), budget](const base::ContextPtr& ctx, const std::string& host,
                                                std::uint16_t port) -> base::Result<std::vector<SocketAddress>> {
    if (auto literal = SocketAddress::FromIP(host, port)) return std::vector<SocketAddress>{*literal};
    const base::Clock::duration left = budget->Left();
    if (left <= base::Clock::duration::zero()) return base::Fail(Spent(host, budget->Total()));
    // The caller's context may be null, so the time limit then hangs on the background context.
    auto [limited, cancel] = base::WithTimeout(ctx ? ctx : base::Background(), left);
    const auto start = base::Clock::now();
    auto addresses = resolve(limited, host, port);
    // Charged before the result is judged, so failed look-ups use up the budget too.
    budget->Spend(base::Clock::now() - start);
    // Blames the budget only when its own limit ended the look-up. If the caller's context ended,
    // the resolver's error passes through; addresses that were found are returned even if the time
    // has just run out.
    if (!addresses && limited->Done() && !(ctx && ctx->Done())) return base::Fail(Spent(host, budget->Total()));
    return addresses;
  };
}

}  // namespace krel::net
