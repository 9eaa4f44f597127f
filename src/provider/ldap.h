#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "config/records.h"
#include "logger/parameterized.h"
#include "provider/candidates.h"
#include "provider/connection.h"
#include "provider/directory_reader.h"
#include "provider/records.h"
#include "provider/scan.h"

namespace krel::provider {

// What a read tells its owner as it goes, both optional.
struct ReadEvents {
  // A read begins, or begins again, on the server "host:port".
  std::function<void(const std::string& server)> serving;
  // The read left a server for the next one.
  std::function<void()> failover;
};

// How far one server got in connect, TLS and bind; check-connect-ldap shows
// it for every candidate.
struct ConnectSteps {
  enum class Step { kConnect, kTLS, kBind, kDone };
  Step failed_at = Step::kDone;  // kDone: every step worked
  base::Error err;
  bool tls = false;   // ldaps or StartTLS was asked for
  bool bind = false;  // a bind was made
};

// The candidates of one operation and how their names are resolved.
struct CandidateSet {
  std::vector<Candidate> candidates;
  net::HostResolver resolve;
};

// A connection to the candidate at `index` of its set.
struct Serving {
  std::shared_ptr<Connection> conn;
  std::size_t index = 0;
};

// The directory reader. It holds settings only: every operation dials a
// connection of its own, tied to the context it was given, to the first of
// the candidate servers that works.
class LDAPProvider {
 public:
  explicit LDAPProvider(config::LDAPCredentials credential);

  // Dials, secures and binds one connection; it is unbound when `ctx` ends
  // or when the last holder lets go of it, whichever is first.
  base::Result<std::shared_ptr<Connection>> Conn(const base::ContextPtr& ctx) const { return connect(ctx); }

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
  base::Result<std::vector<Entry>> FirstEntries(const base::ContextPtr& ctx, std::shared_ptr<Connection> conn,
                                                std::size_t count,
                                                const std::vector<std::string>& extra_attributes = {}) const;

  // The candidate servers, in the order they are tried.
  base::Result<CandidateSet> Candidates(const base::ContextPtr& ctx) const;
  // Dials, secures and binds the one candidate, saying how far it got into
  // `steps`; with `bind` false the bind is left out. Nothing is logged for a
  // fail-over.
  base::Result<std::shared_ptr<Connection>> ConnectTo(const base::ContextPtr& ctx, const CandidateSet& set,
                                                      std::size_t index, ConnectSteps& steps,
                                                      bool bind = true) const;
  // The first candidate from `first` on that connects. A failure that the
  // next server cannot help with ends the search at once. `events` hears of
  // every fail-over.
  base::Result<Serving> ConnectFrom(const base::ContextPtr& ctx, const CandidateSet& set, std::size_t first,
                                    const ReadEvents& events = {}) const;

  // Shorter limits for tests of servers that stop answering.
  void SetLimits(const ConnectionLimits& limits) { limits_ = limits; }
  const ConnectionLimits& Limits() const { return limits_; }

  const logger::Parameterized& Logger() const { return logger_; }

 // How this provider binds (simple or gssapi, and as whom), for check-connect-ldap's lines.
  const config::LDAPCredentials& BindSettings() const { return credential_; }
  // Entries a page of every search asks for (ldap.page_size).
  int PageSize() const { return credential_.page_size; }
  // How long one read may take in all (ldap.read_time_limit).
  std::chrono::milliseconds ReadLimit() const { return credential_.read_time_limit; }

 private:
  base::Result<std::shared_ptr<Connection>> connect(const base::ContextPtr& ctx) const;
  // `err`, the failed handshake of a connection to `url` for `host`, with
  // what is wrong with the server's certificate put before it when the TLS
  // layer refused the certificate (certificate_probe.cc).
  base::Error explainCertificateRefusal(const base::ContextPtr& ctx, const std::string& url, const std::string& host,
                                        const net::HostResolver& resolve, const base::Error& err) const;
  // Tickets for the configured principal and for the service of `host`,
  // then the SASL GSSAPI bind. Where no Kerberos configuration names the
  // realm's KDCs, they are found as the directory servers are (kdc_discovery.h);
  // their host names are resolved as the directory servers' are.
  base::Error bindWithKerberos(const base::ContextPtr& ctx, Connection& conn, const std::string& host,
                              const CandidateSet& set) const;
  std::string getProtocol() const { return credential_.ldaps ? "ldaps" : "ldap"; }

  logger::Parameterized logger_;
  config::LDAPCredentials credential_;
  ConnectionLimits limits_;
};

}  // namespace krel::provider
