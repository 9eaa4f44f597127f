#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "config/records.h"
#include "logger/parameterized.h"
#include "net/socket_wait.h"
#include "provider/candidates.h"
#include "provider/connection.h"

namespace krel::provider {

// How far one candidate got in connect, TLS and bind; check-connect-ldap
// shows it for every candidate.
struct ConnectSteps {
  enum class Step { kConnect, kTLS, kBind, kDone };
  Step failed_at = Step::kDone;  // kDone: every step worked
  base::Error err;
  bool tls = false;   // ldaps or StartTLS was asked for
  bool bind = false;  // a bind was made
};

// What one try of one candidate came to.
struct ConnectAttempt {
  ConnectSteps steps;
  // Set exactly when every step worked; the caller owns it.
  std::unique_ptr<Connection> conn;
};

// Dials, secures and binds one candidate server as the directory settings
// say, and tells which steps it got through. It holds settings only: the
// connection it makes belongs to the caller, and to the context it was made
// under. Moving on to another candidate is the caller's business (the
// fail-over of a read, the loop of check-connect-ldap).
class Connector {
 public:
  // `provider_log` is the provider's logger, named "LDAPProvider".
  Connector(config::LDAPCredentials credential, ConnectionLimits limits, logger::Parameterized provider_log);

  // The candidate at `index` of `set`; with `bind` false the bind is left
  // out. The failing step is logged at error level under the "connect" step
  // (LDAPProvider.connect.DialURL, .StartTLS, .Bind, ...), with a refused
  // certificate explained.
  ConnectAttempt Connect(const base::ContextPtr& ctx, const CandidateSet& set, std::size_t index,
                         bool bind = true) const;

  const config::LDAPCredentials& Settings() const { return credential_; }
  const ConnectionLimits& Limits() const { return limits_; }
  void SetLimits(const ConnectionLimits& limits) { limits_ = limits; }
  const logger::Parameterized& Logger() const { return log_; }

 private:
  // The bind the settings ask for on `conn`, to the candidate `host` of `set`.
  base::Error bindAsConfigured(const base::ContextPtr& ctx, Connection& conn, const std::string& host,
                               const CandidateSet& set) const;
  // Tickets for the configured principal and for the service of `host`,
  // then the SASL GSSAPI bind. Where no Kerberos configuration names the
  // realm's KDCs, they are found as the directory servers are (kdc_discovery.h);
  // their host names are resolved as the directory servers' are.
  base::Error bindWithKerberos(const base::ContextPtr& ctx, Connection& conn, const std::string& host,
                               const CandidateSet& set) const;
  // `err`, the failed handshake of a connection to `url` for `host`, with
  // what is wrong with the server's certificate put before it when the TLS
  // layer refused the certificate (certificate_probe.cc).
  base::Error explainCertificateRefusal(const base::ContextPtr& ctx, const std::string& url, const std::string& host,
                                        const net::HostResolver& resolve, const base::Error& err) const;
  std::string protocol() const { return credential_.ldaps ? "ldaps" : "ldap"; }

  config::LDAPCredentials credential_;
  ConnectionLimits limits_;
  logger::Parameterized log_;
};

}  // namespace krel::provider
