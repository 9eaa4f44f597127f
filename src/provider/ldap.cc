#include "provider/ldap.h"

#include <fmt/format.h>

#include <thread>
#include <utility>

namespace krel::provider {

LDAPProvider::LDAPProvider(config::LDAPCredentials credential, std::uint32_t user_batch_size)
    : logger_("LDAPProvider"), credential_(std::move(credential)), userBatchSize_(user_batch_size) {}

namespace {

// Unbinds and closes `conn` a moment after `ctx` has ended. No thread waits
// while the context lives: the context's callback starts the task, which owns
// the connection and the logger it uses. Should the context be dropped
// without ever ending, the callback goes with it and the connection is
// released by its destructor.
void startCleanup(const base::ContextPtr& ctx, std::shared_ptr<Connection> conn, logger::Parameterized log) {
  ctx->OnDone([conn = std::move(conn), log = std::move(log)] {
    std::thread([conn, log] {
      if (conn->Closing()) return;
      std::this_thread::sleep_for(kCleanupDelay);
      if (base::Error err = conn->Unbind()) {
        if (!err.Is(ErrConnectionClosed())) log.Named("Unbind").Error(err.Message());
      }
      if (base::Error err = conn->Close()) log.Named("Close").Error(err.Message());
    }).detach();
  });
}

}  // namespace

base::Result<std::shared_ptr<Connection>> LDAPProvider::connect(const base::ContextPtr& ctx) const {
  const logger::Parameterized log = logger_.Named("connect");
  const std::string url = fmt::format("{}://{}:{}", getProtocol(), credential_.URL, credential_.Port);
  log.Debug("url={}, switch_to_tls={}, user=[{}]", url, credential_.SwitchToTLS, credential_.UserDN);

  auto conn = Connection::Dial(ctx, url);
  if (!conn) {
    log.Named("DialURL").Error(conn.error().Message());
    return conn;
  }

  if (credential_.SwitchToTLS) {
    if (base::Error err = (*conn)->StartTLS(ctx, credential_.SwitchToTLSSkipVerify)) {
      log.Named("StartTLS").Error(err.Message());
      // No clean-up task exists yet for this connection; release it now.
      (void)(*conn)->Close();
      return base::Fail(err);
    }
  }

  startCleanup(ctx, *conn, log);

  if (credential_.UnauthenticatedBind) {
    if (base::Error err = (*conn)->UnauthenticatedBind(ctx, credential_.UserDN)) {
      log.Named("UnauthenticatedBind").Error(err.Message());
      return base::Fail(err);
    }
  } else if (!credential_.UserDN.empty()) {
    if (base::Error err = (*conn)->SimpleBind(ctx, credential_.UserDN, credential_.Password)) {
      log.Named("Bind").Error(err.Message());
      return base::Fail(err);
    }
  }
  return conn;
}

}  // namespace krel::provider
