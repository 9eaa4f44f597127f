#pragma once

#include <chrono>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "net/dns_reply.h"
#include "net/dns_servers.h"

namespace krel::net {

// Within its time limit each server is sent the question this many times over
// UDP, at even intervals: one datagram may be lost.
inline constexpr int kDNSTries = 2;

// Asks `servers` in their order for the records of `type` (ns_t_srv,
// ns_t_a, ...) of `name`, through c-ares: over UDP, and over TCP when the
// reply did not fit, until one answers. Each server has `limit` of its own:
// one that refuses (REFUSED, SERVFAIL, nothing listening) leaves the
// question to the next at once, a silent one when its limit has passed.
// Every wait ends with `ctx`. The error names the record and says, server
// by server, what came back ("127.0.0.1:53: 3 replies with the wrong ID, no
// answer within 10 s").
base::Result<DNSReply> AskDNS(const base::ContextPtr& ctx, const DNSServerList& servers, const std::string& name,
                              int type, std::chrono::milliseconds limit);

}  // namespace krel::net
