#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "config/records.h"
#include "logger/parameterized.h"
#include "provider/candidates.h"
#include "provider/connection.h"
#include "provider/connector.h"
#include "provider/failover.h"
#include "provider/directory_reader.h"
#include "provider/records.h"
#include "provider/scan.h"

namespace krel::provider {

// The directory reader. It holds settings only: every operation dials a
// connection of its own, tied to the context it was given, to the first of
// the candidate servers that works. The parts it is made of: the candidates
// (candidates.h), the connector of one candidate (connector.h), the
// fail-over over them (failover.h) and the read that survives the loss of
// its server (failover_reader.h).
class LDAPProvider {
 public:
  explicit LDAPProvider(config::LDAPCredentials credential);

  // Dials, secures and binds one connection, to the first candidate that
  // works. It belongs to `ctx`: once that ends, no call can use it. It is
  // unbound when the caller lets it go.
  base::Result<std::unique_ptr<Connection>> Conn(const base::ContextPtr& ctx) const;

  // Connects and returns a read of every search of `list`, a page at a time.
  // A read cut off by the server's failure starts again from the first page
  // on the next candidate.
  base::Result<std::unique_ptr<DirectoryReader>> Scan(const base::ContextPtr& ctx, std::vector<SearchParams> list,
                                                      ReadEvents events = {}) const;

  // The first `count` objects under the credentials' base DN.
  base::Result<std::vector<Entry>> CheckConnect(const base::ContextPtr& ctx, std::size_t count) const;
  // The same over a connection made already. Each entry carries its user
  // attributes and the `extra_attributes` (operational ones a mapping
  // names, say).
  base::Result<std::vector<Entry>> FirstEntries(const base::ContextPtr& ctx, Connection& conn, std::size_t count,
                                                const std::vector<std::string>& extra_attributes = {}) const;

  // The candidate servers, in the order they are tried.
  base::Result<CandidateSet> Candidates(const base::ContextPtr& ctx) const;
  // Dials, secures and binds one candidate, saying how far it got.
  const Connector& ServerConnector() const { return connector_; }

  // Shorter limits for tests of servers that stop answering.
  void SetLimits(const ConnectionLimits& limits) { connector_.SetLimits(limits); }
  const ConnectionLimits& Limits() const { return connector_.Limits(); }

  const logger::Parameterized& Logger() const { return connector_.Logger(); }

  // How this provider binds (simple or gssapi, and as whom), for check-connect-ldap's lines.
  const config::LDAPCredentials& BindSettings() const { return connector_.Settings(); }
  // Entries a page of every search asks for (ldap.page_size).
  int PageSize() const { return connector_.Settings().page_size; }
  // How long one read may take in all (ldap.read_time_limit).
  std::chrono::milliseconds ReadLimit() const { return connector_.Settings().read_time_limit; }

 private:
  Connector connector_;
};

}  // namespace krel::provider
