/*
 * Walks the candidate servers once, in order, and turns each attempt into a log line.
 * Connector::Connect reports how far it got in ConnectSteps, from which CandidateLine and Outcome
 * make the text. The loop carries the first usable connection, the collected failures and whether
 * the credentials were refused, which decides how later servers are asked.
 */
#include "task/check_candidates.h"

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "provider/failover.h"

namespace krel::task {
namespace {

using Step = provider::ConnectSteps::Step;

// "ok", "none" (not asked for), "failed (why)", or "-" when an earlier step
// failed.
std::string Outcome(const provider::ConnectSteps& steps, Step step, bool asked) {
  // Relies on the steps being ordered connect, TLS, bind. With a failure at TLS, connect reads
  // "ok", TLS "failed (why)" and bind "-".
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
  // Only when no step failed: after a failed connect or TLS the bind keeps its "-".
  if (bind_skipped && steps.failed_at > Step::kBind) bind = "skipped (a server before refused the credentials)";
  if (credential.bind == config::BindMethod::kGSSAPI) {
    bind = fmt::format("(gssapi as {}) {}", credential.principal, bind);
  }
  return fmt::format("{}: connect {}, TLS {}, bind {}, {} ms", candidate.Address(),
                     Outcome(steps, Step::kConnect, true), Outcome(steps, Step::kTLS, steps.tls), bind, took.count());
}

}  // namespace

base::Result<std::unique_ptr<provider::Connection>> CheckEveryCandidate(const base::ContextPtr& ctx,
                                                                        const provider::LDAPProvider& provider,
                                                                        const logger::Parameterized& log) {
  auto set = provider.Candidates(ctx);
  if (!set) return base::Fail(set.error());
  const provider::Connector& connector = provider.ServerConnector();
  provider::CandidateFailures failures(*set);
  std::unique_ptr<provider::Connection> first_working;
  bool credentials_refused = false;
  for (std::size_t i = 0; i < set->candidates.size(); ++i) {
    const auto start = std::chrono::steady_clock::now();
    provider::ConnectAttempt attempt = connector.Connect(ctx, *set, i, !credentials_refused);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // Tested before the attempt is logged or noted, so that a cancelled or expired context is not
    // blamed on the server. It also gives up a working connection found earlier.
    if (ctx->Done()) return base::Fail(ctx->Err());
    const std::string line = CandidateLine(set->candidates[i], attempt.steps, credentials_refused, connector.Settings(), took);
    if (attempt.conn) {
      log.Info(line);
      // The others were only looked at; letting go of them unbinds them.
      if (!first_working && !credentials_refused) first_working = std::move(attempt.conn);
      continue;
    }
    log.Error(line);
    credentials_refused = credentials_refused || attempt.steps.err.Is(provider::ErrInvalidCredentials());
    // Note decides whether going on makes sense; when it says no, the rest are reported below as
    // not tried.
    if (!failures.Note(i, attempt.steps.err)) break;
  }
  if (failures.NotTried() > 0) log.Error("{} more not tried: {}", failures.NotTried(), failures.Last().Message());
  // Later failures do not matter once one server has worked.
  if (first_working) return first_working;
  return base::Fail(failures.NoneWorked());
}

}  // namespace krel::task
