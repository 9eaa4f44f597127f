#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "provider/entry.h"
#include "provider/ldap_handle.h"
#include "provider/shutdown_on_done.h"
#include "util/unique_fd.h"
#include "net/socket_wait.h"

namespace krel::provider {

inline constexpr std::chrono::seconds kDNSQueryLimit{10};
inline constexpr std::chrono::seconds kAddressLookupsLimit{30};

// How long the waits of one connection may last. A healthy server needs a
// small fraction of each; they bound how long one that has stopped answering
// can hold a run.
struct ConnectionLimits {
  // TCP connect to one address of the server.
  std::chrono::milliseconds connect{std::chrono::seconds(30)};
  // The TLS handshake, of ldaps and of StartTLS.
  std::chrono::milliseconds handshake{std::chrono::seconds(30)};
  // One response: a bind result, or one whole page of a search. Directories
  // stop a query that runs longer on their side (Active Directory after 120
  // seconds by default), so this only ends a server that went silent.
  std::chrono::milliseconds response{std::chrono::minutes(5)};
  // The answer to a bind, and to a StartTLS request, when shorter than
  // `response`: a server that takes longer for it is of no use for the run,
  // and the next domain controller should not wait for a whole page's time.
  std::chrono::milliseconds bind{std::chrono::seconds(30)};
  // One DNS question (the domain controllers' records, a name's addresses)
  // to one DNS server, over both of its tries: a resolver's default (two
  // tries of five seconds). The next server gets as long again.
  std::chrono::milliseconds dns{kDNSQueryLimit};
  // All the look-ups of the candidate servers' addresses of one operation
  // together: a few hundred SRV targets that never resolve end here instead
  // of costing each its own limits.
  std::chrono::milliseconds address_lookups{kAddressLookupsLimit};
  // Obtaining the Kerberos ticket of a GSSAPI bind from the KDC: as long as
  // a bind may take, since it is part of one.
  std::chrono::milliseconds kerberos{std::chrono::seconds(30)};
  // The bytes of entries and references one page may hold: a server that
  // never ends a page must not fill the machine's memory.
  std::size_t page_bytes = std::size_t{256} * 1024 * 1024;
};

// The client refuses a simple bind with an empty password itself, so that a
// missing password never turns into an unauthenticated bind by accident.
const base::Error& ErrEmptyPassword();  // "empty password not allowed by the client"
// The server refused the bind's credentials (result 49).
const base::Error& ErrInvalidCredentials();
// A failed TLS handshake of an ldaps connection (the TCP connection was
// made); a kind of ErrServerUnusable.
const base::Error& ErrLDAPSHandshake();
// A call, under a context still live, on a connection that can no longer
// be used: the context it was dialled under has ended.
const base::Error& ErrConnectionClosed();  // "ldap: connection closed"

// One search request; the caller chooses every setting.
struct SearchRequest {
  std::string base_dn;
  int scope = 0;         // LDAP_SCOPE_*
  int deref_aliases = 0;  // LDAP_DEREF_*
  int size_limit = 0;
  int time_limit = 0;
  bool types_only = false;
  std::vector<std::string> attributes;  // none named: all user attributes
  std::string filter;
  // The simple paged results control (RFC 2696), never marked critical.
  int page_size = 0;
  std::string cookie;
};

// One page of a paged search.
struct SearchPage {
  std::vector<Entry> entries;
  // The URLs of the search references (continuation references) the server
  // sent with the page, in order; they are never followed.
  std::vector<std::string> references;
  bool has_paging_control = false;  // the server answered with the paged results control
  std::string cookie;             // its cookie; empty on the last page
};

// A thin layer over one libldap connection, used by one thread at a time:
// its owner's. Every call that waits on the server takes a context: it polls
// the non-blocking socket for the response, reads only what has arrived, and
// abandons the request when the context ends or the response limit passes.
// The connection belongs to the context it was dialled under. When that
// context ends, the thread that ends it only shuts the socket's reading side
// down (ShutdownOnDone); a wait of the owner's then wakes, finds the context
// ended and returns its error, and the owner unbinds when it lets the
// connection go. A call under another context arranges the same for the
// length of the call.
class Connection {
 public:
  // Connects to `url` (ldap:// or ldaps://). TLS is configured on this
  // connection alone: certificates are always verified against the trusted
  // roots and the host of the URL, whatever the host's ldap.conf says. The
  // roots are the CAs of `ca_file` when it names one, else OpenSSL's default
  // file or SSL_CERT_FILE / SSL_CERT_DIR.
  // Only a look at a refused certificate may pass `verify_tls` false. The
  // host's addresses come from `resolve`.
  static base::Result<std::unique_ptr<Connection>> Dial(const base::ContextPtr& ctx, const std::string& url,
                                                        const ConnectionLimits& limits = {},
                                                        const std::string& ca_file = {}, bool verify_tls = true,
                                                        const net::HostResolver& resolve = net::SystemResolver());

  // Sends an unbind request, so that the server learns the session is over
  // rather than noticing a dropped connection, and releases the handle.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Upgrades a plain connection with the StartTLS operation. With
  // `skip_verify` any server certificate is accepted.
  base::Error StartTLS(const base::ContextPtr& ctx, bool skip_verify);
  // Simple bind; an empty password is refused without a request.
  base::Error SimpleBind(const base::ContextPtr& ctx, const std::string& dn, const std::string& password);
  // Simple bind with an empty password (RFC 4513 unauthenticated bind).
  base::Error UnauthenticatedBind(const base::ContextPtr& ctx, const std::string& dn);
  // SASL GSSAPI bind with the Kerberos tickets of the credential cache
  // `cache_name` (ConfigureGSSAPI says how it is protected).
  base::Error GSSAPIBind(const base::ContextPtr& ctx, const std::string& cache_name);
  // One page: SendSearch, then ReadSearch.
  base::Result<SearchPage> Search(const base::ContextPtr& ctx, const SearchRequest& request);
  // Sends the search request and returns its message id, without waiting:
  // the server prepares the page while the caller works on the one before.
  // Another call may run between the request and the read of its answer;
  // libldap keeps the answer's messages for ReadSearch meanwhile.
  base::Result<int> SendSearch(const base::ContextPtr& ctx, const SearchRequest& request);
  // Called once a page's result has been read: the page's cookie and
  // control are in it, and `entries` is how many entries the page holds,
  // of which those after the first that came in the same read as the
  // result are not in it yet. What it does (say, asking for the next page) goes before their
  // decoding.
  using OnSearchResult = std::function<void(const SearchPage& page, std::size_t entries)>;
  // Reads the page that answers `msgid`, a request of `page_size` entries,
  // and abandons the request when the read fails or the context ends.
  base::Result<SearchPage> ReadSearch(const base::ContextPtr& ctx, int msgid, int page_size,
                                      const OnSearchResult& on_result = {});
  // Abandons a request that is not going to be read; nothing on a closed
  // connection.
  void Abandon(int msgid);
  base::Error Add(const base::ContextPtr& ctx, const std::string& dn,
                  const std::vector<Attribute>& attributes);
  // The DER encoding of the certificate the server presented on an
  // encrypted connection; none on a plain one.
  std::optional<std::string> PeerCertificate();

  // True once the context the connection was dialled under has ended, or a
  // call ended by its own context left the socket shut: no call can use it.
  bool Closing() const { return shut_ || (ctx_ && ctx_->Done()); }

 private:
  Connection(const base::ContextPtr& ctx, LdapPtr ld, util::UniqueFd socket, const ConnectionLimits& limits,
             std::string ca_file);
  struct Message;
  class CallWake;
  // Why a call cannot begin or go on: its context ended (whichever thread
  // noticed first, that is the reason), or the connection is closed. None
  // while it is usable.
  base::Error stopped(const base::ContextPtr& ctx) const;
  // Runs whenever nothing has arrived and the socket is about to be polled,
  // told whether the poll before ended at its short limit: its error ends
  // the wait; true makes the poll a short one (kLowWaterSlice), after which
  // whatever arrived is read.
  using BeforeWait = std::function<base::Result<bool>(bool short_poll_passed)>;
  // Waits for the response to `msgid` until `deadline`, the end of a wait of
  // `limit` that its error names.
  base::Result<Message> await(const base::ContextPtr& ctx, int msgid, bool all, base::Clock::time_point deadline,
                              std::chrono::milliseconds limit, const BeforeWait& before_wait = {});
  // Whether libldap's read-ahead buffer holds bytes not yet taken as messages.
  bool bufferedData();
  // Makes the socket readable to a poll only once `bytes` have arrived
  // (SO_RCVLOWAT), where the read-ahead buffer is in place: a page's
  // entries then wake the read a few at a time instead of one by one, and
  // slapd's writes wake no one in between. True when a mark above one byte
  // is in place.
  bool setLowWater(int bytes);
  base::Clock::time_point responseDeadline() const { return base::Clock::now() + limits_.response; }
  // The wait for the answer to a bind or a StartTLS request.
  std::chrono::milliseconds setupLimit() const { return std::min(limits_.bind, limits_.response); }
  // Runs the TLS handshake on the socket, which libldap does in one blocking
  // call: the socket is blocking meanwhile, and a context that ends or a
  // limit that passes shuts its reading side, so the call returns.
  base::Error handshake(const base::ContextPtr& ctx, int failure_code);
  base::Error sendBind(const base::ContextPtr& ctx, const std::string& dn, const std::string& password);
  // The error of a result message, with advice for a refused bind.
  base::Error resultError(Message& msg, bool is_bind = false);

  const base::ContextPtr ctx_;  // the one the connection belongs to
  LdapPtr ld_;  // with a descriptor of the socket, which it may close when the server goes
  // The same socket under a descriptor of our own: what the waits poll, the
  // handshake makes blocking and a cancellation shuts down. libldap may close
  // its descriptor on a failed read, and the number may be reused at once;
  // this one stays ours until the callbacks that use it are gone.
  const util::UniqueFd socket_;
  const ConnectionLimits limits_;
  const std::string ca_file_;  // empty: the system's trusted roots
  bool read_ahead_set_up_ = false;  // tried once, at the first search
  bool read_ahead_ = false;  // in place
  int low_water_ = 1;  // the socket's SO_RCVLOWAT
  // Off for good once a page that was not the last held fewer entries than
  // asked for: the marks assume full pages.
  bool low_water_off_ = false;
  bool shut_ = false;  // a call's own context ended it
  // Declared last, so it goes first: no callback shuts the socket down once
  // the descriptors start closing.
  const ShutdownOnDone wake_;
};

}  // namespace krel::provider
