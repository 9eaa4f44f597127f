#include "task/check_candidates.h"

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "net/lookup_budget.h"
#include "provider/server_failure.h"

namespace krel::task {
namespace {

using Step = provider::ConnectSteps::Step;

// "ok", "none" (not asked for), "failed (why)", or "-" when an earlier step
// failed.
std::string Outcome(const provider::ConnectSteps& steps, Step step, bool asked) {
  if (steps.failed_at < step) return "-";
  if (steps.failed_at == step) return fmt::format("failed ({})", steps.err.Message());
  return asked ? "ok" : "none";
}

// "dc1.corp.example:636: connect ok, TLS ok, bind ok, 12 ms"; a Kerberos
// bind says so and names its principal: "bind (gssapi as svc@REALM) ok".
std::string CandidateLine(const provider::Candidate& candidate, const provider::ConnectSteps& steps,
                          bool bind_skipped, const config::LDAPCredentials& credential,
                          std::chrono::milliseconds took) {
  std::string bind = Outcome(steps, Step::kBind, steps.bind);
  if (bind_skipped && steps.failed_at > Step::kBind) bind = "skipped (a server before refused the credentials)";
  if (credential.bind == config::BindMethod::kGSSAPI) {
    bind = fmt::format("(gssapi as {}) {}", credential.principal, bind);
  }
  return fmt::format("{}: connect {}, TLS {}, bind {}, {} ms", candidate.Address(),
                     Outcome(steps, Step::kConnect, true), Outcome(steps, Step::kTLS, steps.tls), bind, took.count());
}

}  // namespace

base::Result<std::shared_ptr<provider::Connection>> CheckEveryCandidate(const base::ContextPtr& ctx,
                                                                        const provider::LDAPProvider& provider,
                                                                        const logger::Parameterized& log) {
  auto set = provider.Candidates(ctx);
  if (!set) return base::Fail(set.error());
  std::shared_ptr<provider::Connection> first_working;
  bool credentials_refused = false;
  std::vector<std::string> reasons;
  base::Error last;
  std::size_t i = 0;
  for (; i < set->candidates.size(); ++i) {
    const auto start = std::chrono::steady_clock::now();
    provider::ConnectSteps steps;
    auto conn = provider.ConnectTo(ctx, *set, i, steps, !credentials_refused);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const std::string line =
        CandidateLine(set->candidates[i], steps, credentials_refused, provider.BindSettings(), took);
    if (ctx->Done()) return base::Fail(ctx->Err());
    if (!conn) {
      log.Error(line);
      last = conn.error();
      reasons.push_back(fmt::format("{}: {}", set->candidates[i].Address(), last.Message()));
      credentials_refused = credentials_refused || last.Is(provider::ErrInvalidCredentials());
      // The servers after this one would need look-ups of their own too.
      if (last.Is(net::ErrAddressLookupsSpent())) break;
      continue;
    }
    log.Info(line);
    // The others were only looked at; letting go of them unbinds them.
    if (!first_working && !credentials_refused) first_working = std::move(*conn);
  }
  const std::size_t not_tried = i < set->candidates.size() ? set->candidates.size() - i - 1 : 0;
  if (not_tried > 0) {
    log.Error("{} more not tried: {}", not_tried, last.Message());
  }
  if (first_working) return first_working;
  if (set->candidates.size() == 1) return base::Fail(last);
  return base::Fail(provider::NoUsableServer(reasons, not_tried, last));
}

}  // namespace krel::task
