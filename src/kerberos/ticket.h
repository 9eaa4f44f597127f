#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "kerberos/kdc_transport.h"
#include "net/socket_wait.h"

namespace krel::kerberos {

// A credential cache in this process's memory (krb5's MEMORY type), which
// no other process and no other cache name can reach; destroyed with its
// tickets when the last holder lets go. The user's default cache is never
// read or written.
class CredentialCache {
 public:
  explicit CredentialCache(std::string name) : name_(std::move(name)) {}
  ~CredentialCache();
  CredentialCache(const CredentialCache&) = delete;
  CredentialCache& operator=(const CredentialCache&) = delete;

  // "MEMORY:...", for GSSAPI.
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

// Where the ticket comes from, and what it is for.
struct TicketRequest {
  std::string keytab;     // a file
  std::string principal;  // "name@REALM"
  // The directory server's host name: its service ticket (ldap/HOST) is
  // obtained too. Empty: the initial ticket alone.
  std::string service_host;
  // Where the KDCs of a realm that krb5.conf names none of are found.
  // Unset: such a realm has none.
  KDCFinder find_kdcs = {};
};

// A fresh initial ticket for the principal, from its key in the keytab, and
// the service ticket, asked of the realm's KDC as krb5.conf (or KRB5_CONFIG)
// names it, else as `request.find_kdcs` finds it; its host names are
// resolved by `resolve`. An error names the principal, the keytab and the
// reason (the KDC's or the library's), never a key.
//
// The wait ends when `ctx` ends or `limit` passes. The exchange runs on a
// thread of its own, over a transport of ours (kdc_transport.h) that ends
// with it. Only KDCs krb5.conf names as https:// addresses are asked by the
// library itself, which nothing can interrupt: the caller returns all the
// same, and the thread goes on (see unfinished_exchanges.h) until the
// library's own retries end.
base::Result<std::shared_ptr<CredentialCache>> ObtainTicket(const base::ContextPtr& ctx, const TicketRequest& request,
                                                            std::chrono::milliseconds limit,
                                                            const net::HostResolver& resolve);

}  // namespace krel::kerberos
