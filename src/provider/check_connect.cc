#include <thread>
#include <utility>

#include "provider/ldap.h"

namespace krel::provider {

base::Result<std::vector<Entry>> LDAPProvider::CheckConnect(const base::ContextPtr& ctx,
                                                            std::size_t count) const {
  const logger::Parameterized log = logger_.Named("CheckConnect");
  auto [check_ctx, cancel] = base::WithCancel(ctx);
  base::Chan<packEntries> queue(kCheckConnectQueueSize);
  std::vector<Entry> result;

  auto conn = connect(check_ctx);
  if (!conn) {
    log.Named("connect").Nested(conn.error().Message());
    cancel();
    return base::Fail(conn.error());
  }

  auto self = std::make_shared<const LDAPProvider>(*this);
  std::thread([self, check_ctx, conn = *conn, base_dn = credential_.BaseDN, queue] {
    self->searchEntries(check_ctx, conn, base_dn, "(objectClass=*)", queue);
    queue.Close();
  }).detach();

  while (auto pack = queue.Recv()) {
    if (pack->err) {
      log.Named("pipePack").Nested(pack->err.Message());
      cancel();
      return base::Fail(pack->err);
    }
    for (Entry& entry : pack->items) {
      if (result.size() >= count) {
        // Enough: whatever the search still sends is thrown away, so that it
        // never blocks on a full queue, and the cancelled context ends it.
        std::thread([queue] {
          while (queue.Recv()) {
          }
        }).detach();
        cancel();
        return result;
      }
      result.push_back(std::move(entry));
    }
  }
  cancel();
  return result;
}

}  // namespace krel::provider
