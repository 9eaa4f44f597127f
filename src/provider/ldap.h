#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "config/records.h"
#include "logger/parameterized.h"
#include "provider/connection.h"
#include "provider/records.h"
#include "provider/scan.h"

namespace krel::provider {

// The directory reader. It holds settings only: every operation dials a
// connection of its own, tied to the context it was given.
class LDAPProvider {
 public:
  explicit LDAPProvider(config::LDAPCredentials credential);

  // Dials, secures and binds one connection; it is unbound when `ctx` ends
  // or when the last holder lets go of it, whichever is first.
  base::Result<std::shared_ptr<Connection>> Conn(const base::ContextPtr& ctx) const { return connect(ctx); }

  // Connects and returns a scan of every search of `list` over that one
  // connection, read by the caller a page at a time.
  base::Result<std::unique_ptr<DirectoryScan>> Scan(const base::ContextPtr& ctx,
                                                    std::vector<SearchParams> list) const;

  // The first `count` objects under the credentials' base DN.
  base::Result<std::vector<Entry>> CheckConnect(const base::ContextPtr& ctx, std::size_t count) const;

  // Shorter limits for tests of servers that stop answering.
  void SetLimits(const ConnectionLimits& limits) { limits_ = limits; }

  const config::LDAPCredentials& Credential() const { return credential_; }

 private:
  base::Result<std::shared_ptr<Connection>> connect(const base::ContextPtr& ctx) const;
  // `err`, the failed handshake of a connection to `url`, with what is wrong
  // with the server's certificate put before it when the TLS layer refused
  // the certificate (certificate_probe.cc).
  base::Error explainCertificateRefusal(const base::ContextPtr& ctx, const std::string& url,
                                        const base::Error& err) const;
  std::string getProtocol() const { return credential_.ldaps ? "ldaps" : "ldap"; }

  logger::Parameterized logger_;
  config::LDAPCredentials credential_;
  ConnectionLimits limits_;
};

}  // namespace krel::provider
