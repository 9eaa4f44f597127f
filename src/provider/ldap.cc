#include "provider/ldap.h"

#include <fmt/format.h>

#include <utility>

#include "kerberos/ticket.h"
#include "provider/kdc_discovery.h"

namespace krel::provider {

LDAPProvider::LDAPProvider(config::LDAPCredentials credential)
    : logger_("LDAPProvider"), credential_(std::move(credential)) {}

namespace {

// Unbinds `conn` when `ctx` ends, on the thread that ends it. Unbind waits for
// the calls in progress, which return at once because the context has ended.
// Held weakly: a connection released earlier has unbound already.
void unbindWhenDone(const base::ContextPtr& ctx, const std::shared_ptr<Connection>& conn,
                    const logger::Parameterized& log) {
  ctx->OnDone([weak = std::weak_ptr<Connection>(conn), log] {
    auto c = weak.lock();
    if (!c || c->Closing()) return;
    if (base::Error err = c->Unbind(); err && !err.Is(ErrConnectionClosed())) log.Named("Unbind").Error(err.Message());
  });
}

}  // namespace

base::Result<std::shared_ptr<Connection>> LDAPProvider::ConnectTo(const base::ContextPtr& ctx, const CandidateSet& set,
                                                                  std::size_t index, ConnectSteps& steps,
                                                                  bool bind) const {
  const logger::Parameterized log = logger_.Named("connect");
  const Candidate& candidate = set.candidates.at(index);
  const std::string url = fmt::format("{}://{}", getProtocol(), candidate.Address());
  const bool gssapi = credential_.bind == config::BindMethod::kGSSAPI;
  if (gssapi) {
    log.Debug("url={}, switch_to_tls={}, bind=gssapi, principal=[{}]", url, credential_.switch_to_tls,
              credential_.principal);
  } else {
    log.Debug("url={}, switch_to_tls={}, user=[{}]", url, credential_.switch_to_tls, credential_.user_dn);
  }
  steps = ConnectSteps{};
  steps.tls = credential_.ldaps || credential_.switch_to_tls;
  steps.bind = bind && (gssapi || credential_.unauthenticated_bind || !credential_.user_dn.empty());
  auto fail = [&](ConnectSteps::Step step, const char* name, base::Error err) {
    log.Named(name).Error(err.Message());
    steps.failed_at = step;
    steps.err = err;
    return base::Fail(std::move(err));
  };

  auto conn = Connection::Dial(ctx, url, limits_, credential_.ca_file, true, set.resolve);
  if (!conn) {
    const bool handshake = conn.error().Is(ErrLDAPSHandshake());
    base::Error err = credential_.ldaps ? explainCertificateRefusal(ctx, url, candidate.host, set.resolve, conn.error())
                                        : conn.error();
    return fail(handshake ? ConnectSteps::Step::kTLS : ConnectSteps::Step::kConnect, "DialURL", err);
  }

  if (credential_.switch_to_tls) {
    if (base::Error err = (*conn)->StartTLS(ctx, credential_.switch_to_tls_skip_verify)) {
      return fail(ConnectSteps::Step::kTLS, "StartTLS",
                  explainCertificateRefusal(ctx, url, candidate.host, set.resolve, err));
    }
  }

  unbindWhenDone(ctx, *conn, log);

  if (!bind) return conn;
  if (gssapi) {
    if (base::Error err = bindWithKerberos(ctx, **conn, candidate.host, set)) {
      return fail(ConnectSteps::Step::kBind, "GSSAPIBind", err);
    }
  } else if (credential_.unauthenticated_bind) {
    if (base::Error err = (*conn)->UnauthenticatedBind(ctx, credential_.user_dn)) {
      return fail(ConnectSteps::Step::kBind, "UnauthenticatedBind", err);
    }
  } else if (!credential_.user_dn.empty()) {
    if (base::Error err = (*conn)->SimpleBind(ctx, credential_.user_dn, credential_.password)) {
      return fail(ConnectSteps::Step::kBind, "Bind", err);
    }
  }
  return conn;
}

base::Error LDAPProvider::bindWithKerberos(const base::ContextPtr& ctx, Connection& conn, const std::string& host,
                                            const CandidateSet& set) const {
  // Fresh tickets for every connection: nothing is kept between runs, and a
  // key changed in the keytab takes effect at the next one.
  kerberos::TicketRequest request{credential_.keytab, credential_.principal, host,
                                  DirectoryKDCs(credential_, set.candidates, limits_.dns)};
  auto cache = kerberos::ObtainTicket(ctx, request, limits_.kerberos, set.resolve);
  if (!cache) return cache.error();
  // The ticket's cache is needed for the bind only: the security layer, if
  // any, holds keys of its own.
  return conn.GSSAPIBind(ctx, (*cache)->Name());
}

base::Result<std::shared_ptr<Connection>> LDAPProvider::connect(const base::ContextPtr& ctx) const {
  auto set = Candidates(ctx);
  if (!set) return base::Fail(set.error());
  auto serving = ConnectFrom(ctx, *set, 0);
  if (!serving) return base::Fail(serving.error());
  return serving->conn;
}

}  // namespace krel::provider
