/*
 * Takes one candidate server from its URL to a connection ready for use, in a fixed order: dial,
 * which for ldaps includes the TLS handshake, then StartTLS if set, then the bind if one applies.
 * The step that fails ends the attempt and is recorded in its ConnectSteps, and the connection is
 * dropped. bindAsConfigured picks the kind of bind, and a GSSAPI one first obtains a ticket. The
 * methods are const and keep nothing of an attempt in the Connector.
 */
#include "provider/connector.h"

#include <fmt/format.h>

#include <utility>

#include "kerberos/ticket.h"
#include "provider/kdc_discovery.h"

namespace krel::provider {
namespace {

using Step = ConnectSteps::Step;

// The name of the step of the bind the settings ask for.
const char* BindStepName(const config::LDAPCredentials& c) {
  // Tested in the same order as in bindAsConfigured, so the name logged is that of the bind that
  // ran: with GSSAPI set, unauthenticated_bind has no say.
  if (c.bind == config::BindMethod::kGSSAPI) return "GSSAPIBind";
  return c.unauthenticated_bind ? "UnauthenticatedBind" : "Bind";
}

}  // namespace

Connector::Connector(config::LDAPCredentials credential, ConnectionLimits limits, logger::Parameterized provider_log)
    : credential_(std::move(credential)), limits_(limits), log_(std::move(provider_log)) {}

ConnectAttempt Connector::Connect(const base::ContextPtr& ctx, const CandidateSet& set, std::size_t index,
                                  bool bind) const {
  const logger::Parameterized log = log_.Named("connect");
  const Candidate& candidate = set.candidates.at(index);
  const std::string url = fmt::format("{}://{}", protocol(), candidate.Address());
  const bool gssapi = credential_.bind == config::BindMethod::kGSSAPI;
  if (gssapi) {
    log.Debug("url={}, switch_to_tls={}, bind=gssapi, principal=[{}]", url, credential_.switch_to_tls,
              credential_.principal);
  } else {
    log.Debug("url={}, switch_to_tls={}, user=[{}]", url, credential_.switch_to_tls, credential_.user_dn);
  }
  ConnectAttempt attempt;
  attempt.steps.tls = credential_.ldaps || credential_.switch_to_tls;
  // A simple bind without a user DN is left out: with `bind` true and an empty user_dn, steps.bind
  // stays false and the connection is returned unbound, as a success.
  attempt.steps.bind = bind && (gssapi || credential_.unauthenticated_bind || !credential_.user_dn.empty());
  // Ends the attempt at `step`. `attempt` is captured by reference, so it has to be moved out
  // explicitly: it holds a unique_ptr and cannot be copied.
  auto fail = [&](Step step, const char* name, base::Error err) {
    log.Named(name).Error(err.Message());
    attempt.steps.failed_at = step;
    attempt.steps.err = std::move(err);
    // Unbound and closed at once: nobody will use it.
    attempt.conn.reset();
    return std::move(attempt);
  };

  auto conn = Connection::Dial(ctx, url, limits_, credential_.ca_file, true, set.resolve);
  if (!conn) {
    // Dialling ldaps covers two steps, so the kind of error decides which one failed; both are
    // logged as DialURL.
    const bool handshake = conn.error().Is(ErrLDAPSHandshake());
    base::Error err = credential_.ldaps ? explainCertificateRefusal(ctx, url, candidate.host, set.resolve, conn.error())
                                        : conn.error();
    return fail(handshake ? Step::kTLS : Step::kConnect, "DialURL", err);
  }
  attempt.conn = std::move(*conn);
  if (credential_.switch_to_tls) {
    // Before the bind, so that the bind's credentials travel over the encrypted connection.
    if (base::Error err = attempt.conn->StartTLS(ctx, credential_.switch_to_tls_skip_verify)) {
      return fail(Step::kTLS, "StartTLS", explainCertificateRefusal(ctx, url, candidate.host, set.resolve, err));
    }
  }
  if (!attempt.steps.bind) return attempt;
  if (base::Error err = bindAsConfigured(ctx, *attempt.conn, candidate.host, set)) {
    return fail(Step::kBind, BindStepName(credential_), err);
  }
  return attempt;
}

base::Error Connector::bindAsConfigured(const base::ContextPtr& ctx, Connection& conn, const std::string& host,
                                        const CandidateSet& set) const {
  if (credential_.bind == config::BindMethod::kGSSAPI) return bindWithKerberos(ctx, conn, host, set);
  if (credential_.unauthenticated_bind) return conn.UnauthenticatedBind(ctx, credential_.user_dn);
  return conn.SimpleBind(ctx, credential_.user_dn, credential_.password);
}

base::Error Connector::bindWithKerberos(const base::ContextPtr& ctx, Connection& conn, const std::string& host,
                                        const CandidateSet& set) const {
  // Fresh tickets for every connection: nothing is kept between runs, and a
  // key changed in the keytab takes effect at the next one.
  kerberos::TicketRequest request{credential_.keytab, credential_.principal, host,
                                  DirectoryKDCs(credential_, set.candidates, limits_.dns)};
  // The local `cache` lives until GSSAPIBind has returned, so the name passed to it still refers
  // to a held cache.
  auto cache = kerberos::ObtainTicket(ctx, request, limits_.kerberos, set.resolve);
  if (!cache) return cache.error();
  // The ticket's cache is needed for the bind only: the security layer, if
  // any, holds keys of its own.
  return conn.GSSAPIBind(ctx, (*cache)->Name());
}

}  // namespace krel::provider
