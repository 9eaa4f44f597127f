#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "config/general.h"
#include "config/records.h"
#include "logger/parameterized.h"
#include "provider/connection.h"
#include "provider/records.h"

namespace krel::provider {

// How long the clean-up of a connection waits after its context has ended
// before it unbinds, so that requests abandoned at that moment can go out.
inline constexpr std::chrono::milliseconds kCleanupDelay{50};
// Entries per page of every search, whatever the configuration says.
inline constexpr int kPagingSize = 100;
// Packs a connection check may hold while its caller is busy.
inline constexpr std::size_t kCheckConnectQueueSize = 100;

// The directory reader. It holds settings only: every operation dials a
// connection of its own, tied to the context it was given.
class LDAPProvider {
 public:
  LDAPProvider(config::LDAPCredentials credential, std::uint32_t user_batch_size);

  // Resolves the directory credentials of the configuration (ldap_new.cc).
  static base::Result<LDAPProvider> New(const config::General& g);

  // Dials, secures and binds one connection; it is unbound and closed once
  // `ctx` has ended.
  base::Result<std::shared_ptr<Connection>> Conn(const base::ContextPtr& ctx) const { return connect(ctx); }

  // Runs every search of `list` over one connection in a background task.
  // Each page arrives as one pack; a failed or cut-off read ends with a pack
  // whose Err is set, and the queue is then closed. The caller reads until
  // the close or leaves a task that drains the queue.
  base::Result<base::Chan<PackEntries>> Scan(const base::ContextPtr& ctx,
                                             std::vector<SearchParams> list) const;

  // The first `count` objects under the credentials' base DN.
  base::Result<std::vector<Entry>> CheckConnect(const base::ContextPtr& ctx, std::size_t count) const;

  // Sends the pages of one paged search to `out`; never closes it.
  void searchEntries(const base::ContextPtr& ctx, const std::shared_ptr<Connection>& conn,
                     const std::string& base_dn, const std::string& filter,
                     const base::Chan<packEntries>& out) const;

  const config::LDAPCredentials& Credential() const { return credential_; }

 private:
  base::Result<std::shared_ptr<Connection>> connect(const base::ContextPtr& ctx) const;
  std::string getProtocol() const { return credential_.LDAPS ? "ldaps" : "ldap"; }

  logger::Parameterized logger_;
  config::LDAPCredentials credential_;
  std::uint32_t userBatchSize_;
};

}  // namespace krel::provider
