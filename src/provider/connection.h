#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "provider/entry.h"

typedef struct ldap LDAP;

namespace krel::provider {

// How long one wait for a server response lasts before the context is looked
// at again.
inline constexpr std::chrono::milliseconds kResponsePollInterval{20};

// The client refuses a simple bind with an empty password itself, so that a
// missing password never turns into an unauthenticated bind by accident.
const base::Error& ErrEmptyPassword();  // "empty password not allowed by the client"
// Any operation on a connection that was unbound or closed.
const base::Error& ErrConnectionClosed();  // "ldap: connection closed"

// One search request; the caller chooses every setting.
struct SearchRequest {
  std::string BaseDN;
  int Scope = 0;         // LDAP_SCOPE_*
  int DerefAliases = 0;  // LDAP_DEREF_*
  int SizeLimit = 0;
  int TimeLimit = 0;
  bool TypesOnly = false;
  std::vector<std::string> Attributes;  // none named: all user attributes
  std::string Filter;
  // The simple paged results control (RFC 2696), never marked critical.
  int PageSize = 0;
  std::string Cookie;
};

// One page of a paged search.
struct SearchPage {
  std::vector<Entry> Entries;
  bool HasPagingControl = false;  // the server answered with the paged results control
  std::string Cookie;             // its cookie; empty on the last page
};

// A thin layer over one libldap connection. Every call that waits on the
// server takes a context: it polls for the response and abandons the request
// when the context ends. Calls from several threads at a time are allowed:
// requests are outstanding together, while the libldap calls themselves are
// made one at a time, because libldap keeps the result code it parses on the
// shared handle, where a request sent by another thread can overwrite it.
// Unbind and Close wait until the calls in progress have returned.
class Connection {
 public:
  // Connects to `url` (ldap:// or ldaps://). TLS is configured on this
  // connection alone: certificates are always verified against the trusted
  // roots (OpenSSL's default file, or SSL_CERT_FILE / SSL_CERT_DIR) and the
  // host of the URL, whatever the host's ldap.conf says.
  static base::Result<std::shared_ptr<Connection>> Dial(const base::ContextPtr& ctx, const std::string& url);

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
  base::Result<SearchPage> Search(const base::ContextPtr& ctx, const SearchRequest& request);
  base::Error Add(const base::ContextPtr& ctx, const std::string& dn,
                  const std::vector<Attribute>& attributes);

  // Sends an unbind request and releases the connection.
  base::Error Unbind();
  // Releases the connection without a request; nothing to do after Unbind.
  base::Error Close();
  // True once Unbind or Close has begun.
  bool Closing() const;

 private:
  explicit Connection(LDAP* ld) : ld_(ld) {}
  struct Message;
  // Waits for the response to `msgid`; takes call_mu_ only while asking.
  base::Result<Message> await(const base::ContextPtr& ctx, int msgid, bool all);
  // On a plain connection, reads go through a buffer instead of two system
  // calls per message; call_mu_ held. TLS buffers its records itself.
  void readAhead();
  base::Error simpleBind(const base::ContextPtr& ctx, const std::string& dn, const std::string& password);
  // The error of a result message; call_mu_ held.
  base::Error resultError(Message& msg);

  mutable std::shared_mutex mu_;  // shared by calls in progress, exclusive to release the handle
  std::mutex call_mu_;            // one libldap call at a time on the handle
  LDAP* ld_;
  std::atomic<bool> closing_{false};
  bool read_ahead_ = false;  // guarded by call_mu_
};

}  // namespace krel::provider
