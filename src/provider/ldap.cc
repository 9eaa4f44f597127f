#include "provider/ldap.h"

#include <fmt/format.h>

#include <utility>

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

base::Result<std::shared_ptr<Connection>> LDAPProvider::connect(const base::ContextPtr& ctx) const {
  const logger::Parameterized log = logger_.Named("connect");
  const std::string url = fmt::format("{}://{}:{}", getProtocol(), credential_.url, credential_.port);
  log.Debug("url={}, switch_to_tls={}, user=[{}]", url, credential_.switch_to_tls, credential_.user_dn);

  auto conn = Connection::Dial(ctx, url, limits_, credential_.ca_file);
  if (!conn) {
    base::Error err = credential_.ldaps ? explainCertificateRefusal(ctx, url, conn.error()) : conn.error();
    log.Named("DialURL").Error(err.Message());
    return base::Fail(err);
  }

  if (credential_.switch_to_tls) {
    if (base::Error err = (*conn)->StartTLS(ctx, credential_.switch_to_tls_skip_verify)) {
      err = explainCertificateRefusal(ctx, url, err);
      log.Named("StartTLS").Error(err.Message());
      return base::Fail(err);
    }
  }

  unbindWhenDone(ctx, *conn, log);

  if (credential_.unauthenticated_bind) {
    if (base::Error err = (*conn)->UnauthenticatedBind(ctx, credential_.user_dn)) {
      log.Named("UnauthenticatedBind").Error(err.Message());
      return base::Fail(err);
    }
  } else if (!credential_.user_dn.empty()) {
    if (base::Error err = (*conn)->SimpleBind(ctx, credential_.user_dn, credential_.password)) {
      log.Named("Bind").Error(err.Message());
      return base::Fail(err);
    }
  }
  return conn;
}

base::Result<std::unique_ptr<DirectoryScan>> LDAPProvider::Scan(const base::ContextPtr& ctx,
                                                                std::vector<SearchParams> list) const {
  auto conn = connect(ctx);
  if (!conn) {
    logger_.Named("Scan").Named("connect").Nested(conn.error().Message());
    return base::Fail(conn.error());
  }
  return std::make_unique<DirectoryScan>(logger_, ctx, std::move(*conn), std::move(list));
}

}  // namespace krel::provider
