#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "net/host_port.h"
#include "net/dns_reply.h"
#include "net/dns_servers.h"

namespace krel::net {

// One SRV record (RFC 2782).
struct SRVRecord {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  std::string target;  // without the trailing dot
};

// A number from 0 to `bound`, both included, for the weighted choice.
using RandomPick = std::function<std::uint32_t(std::uint32_t bound)>;
// Uniform picks from a generator seeded once per process.
RandomPick DefaultRandomPick();

// The order RFC 2782 asks clients to try the records in: lower priority
// first; within one priority a weighted random draw, so that a record of
// twice the weight comes first twice as often, and one of weight 0 only
// rarely before the others.
std::vector<SRVRecord> OrderSRV(std::vector<SRVRecord> records, const RandomPick& pick);

// `name` without the trailing dot of a fully qualified DNS name.
std::string WithoutTrailingDot(std::string name);

// The SRV records of a reply, in the order they came, as c-ares reads them.
// A target of "." (no such service here) is left out; a reply that cannot
// be read, or a target that is no host name, is an error naming its server.
base::Result<std::vector<SRVRecord>> SRVRecords(const DNSReply& reply);

// The SRV records of `name`, asked of `servers` in order, each within
// `limit`. A look-up that fails or finds nothing is an error that names the
// record.
base::Result<std::vector<SRVRecord>> LookupSRV(const base::ContextPtr& ctx, const DNSServerList& servers,
                                               const std::string& name, std::chrono::milliseconds limit);

// The same through the configured DNS servers (`dns_servers`), or the
// system's resolver's when it names none: the one way every SRV record the
// connector needs (domain controllers, KDCs) is found.
base::Result<std::vector<SRVRecord>> LookupSRV(const base::ContextPtr& ctx,
                                               const std::vector<HostPort>& dns_servers,
                                               const std::string& name, std::chrono::milliseconds limit);

}  // namespace krel::net
