#include <thread>
#include <utility>

#include "provider/ldap.h"

namespace krel::provider {

namespace {

// Runs the searches one after another and forwards their pages. Returns when
// all are done, when one fails or when the scan context ends; in the last two
// cases the final pack sent carries the error.
void runSearches(const std::shared_ptr<const LDAPProvider>& self, const logger::Parameterized& log,
                 const base::ContextPtr& ctx, const std::shared_ptr<Connection>& conn,
                 const std::vector<SearchParams>& list, const base::Chan<PackEntries>& out) {
  for (const SearchParams& params : list) {
    for (const std::string& filter : params.Filters) {
      for (const std::string& base_dn : params.BaseDNs) {
        if (ctx->Done()) {
          log.Debug(ctx->Err().Message());
          out.Send(PackEntries{ctx->Err(), {}, params.Index});
          return;
        }
        base::Chan<packEntries> pipe(0);
        std::thread search([self, ctx, conn, base_dn, filter, pipe] {
          self->searchEntries(ctx, conn, base_dn, filter, pipe);
          pipe.Close();
        });
        base::Error failure;
        while (auto pack = pipe.Recv()) {
          failure = pack->err;
          out.Send(PackEntries{std::move(pack->err), std::move(pack->items), params.Index});
          if (failure) break;
        }
        // After an error the search sends nothing more and returns at once.
        search.join();
        if (failure) {
          log.Named("pipe").Debug(failure.Message());
          return;
        }
      }
    }
  }
}

}  // namespace

base::Result<base::Chan<PackEntries>> LDAPProvider::Scan(const base::ContextPtr& ctx,
                                                         std::vector<SearchParams> list) const {
  const logger::Parameterized log = logger_.Named("Scan");
  auto [scan_ctx, cancel] = base::WithCancel(ctx);
  base::Chan<PackEntries> out(0);

  auto conn = connect(scan_ctx);
  if (!conn) {
    log.Named("connect").Nested(conn.error().Message());
    cancel();
    return base::Fail(conn.error());
  }

  // The task outlives this call, so it owns a copy of the provider.
  auto self = std::make_shared<const LDAPProvider>(*this);
  std::thread([self, log, scan_ctx, cancel, conn = *conn, list = std::move(list), out] {
    runSearches(self, log, scan_ctx, conn, list, out);
    // Cancelling first lets the clean-up close the connection; the closed
    // queue then tells the caller the scan is over.
    cancel();
    out.Close();
  }).detach();
  return out;
}

}  // namespace krel::provider
