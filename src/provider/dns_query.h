#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "config/records.h"
#include "provider/socket_address.h"

namespace krel::provider {

// Each server is asked this many times over UDP before the look-up gives up
// on it: one datagram may be lost.
inline constexpr int kDNSTries = 2;

// The answer of a DNS server to one question.
struct DNSReply {
  std::string message;  // the whole reply, as the server sent it
  int rcode = 0;        // NOERROR or NXDOMAIN; other codes are failures
  std::string server;   // who answered, "127.0.0.1:53"
};

// Where DNS questions go: `configured` when set, else the name servers of
// the system's resolver (resolv.conf), in its order.
base::Result<std::vector<SocketAddress>> DNSServers(const std::optional<config::HostPort>& configured);

// Asks `servers` in turn for the records of `type` (ns_t_srv, ns_t_a, ...)
// of `name`, over UDP, and over TCP when the reply did not fit. A server that
// fails (SERVFAIL, REFUSED, a reply that is not one) leaves the question to
// the next. Every wait ends with `ctx` and all of them with `limit`; the
// error names the record.
base::Result<DNSReply> AskDNS(const base::ContextPtr& ctx, const std::vector<SocketAddress>& servers,
                              const std::string& name, int type, std::chrono::milliseconds limit);

// The data of one record of a reply. It points into the reply's message,
// which names in it (compressed, RFC 1035) refer to.
struct DNSRecord {
  const unsigned char* data = nullptr;
  std::size_t length = 0;
};
// The records of `type` in the answer section of `reply`.
base::Result<std::vector<DNSRecord>> AnswerRecords(const DNSReply& reply, int type);

}  // namespace krel::provider
