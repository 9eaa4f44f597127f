#include "support/scan_outcome.h"

namespace krel::testing {

ScanOutcome ReadScan(const provider::LDAPProvider& provider, const std::vector<provider::SearchParams>& list,
                     const base::ContextPtr& ctx) {
  ScanOutcome out;
  provider::ReadEvents events{[&](const std::string& server) { out.servers.push_back(server); },
                              [&] { ++out.failovers; }};
  auto reader = provider.Scan(ctx, list, events);
  if (!reader) {
    out.err = reader.error();
    return out;
  }
  while (auto pack = (*reader)->Next()) {
    if (pack->err) {
      out.err = pack->err;
      break;
    }
    if (pack->restart) {
      ++out.restarts;
      out.dns_after_last_restart.clear();
      continue;
    }
    for (const provider::Entry& e : pack->items) out.dns_after_last_restart.push_back(std::string(e.DN()));
  }
  return out;
}

}  // namespace krel::testing
