#pragma once

#include <krb5.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "net/socket_wait.h"

namespace krel::kerberos {

// One KDC as krb5.conf names it in [realms] (kdc = host[:port]).
struct KDC {
  std::string host;
  std::uint16_t port = 88;
};

// The KDCs krb5.conf names for `realm`, in its order. None when it names
// none (the library then finds them through DNS) or names one this
// transport cannot reach (an MS-KKDCP https:// address): krb5 then sends
// the requests itself.
std::vector<KDC> ConfiguredKDCs(krb5_context k, const std::string& realm);

// Whether krb5.conf has any kdc entry for `realm`, reachable by this
// transport or not.
bool NamesKDCs(krb5_context k, const std::string& realm);

// The KDCs of `realm` found by other means than krb5.conf (DNS through the
// configured server, the directory's hosts), for a realm it names none of.
// Every wait ends with `ctx`.
using KDCFinder =
    std::function<base::Result<std::vector<KDC>>(const base::ContextPtr& ctx, const std::string& realm)>;

// The limit of the TCP connect to one KDC, within the exchange's own.
inline constexpr std::chrono::seconds kKDCConnectLimit{10};

// Sends one request to the first KDC that answers, over TCP (RFC 4120 7.2.2:
// a four-byte length, then the message), and returns the reply. Every wait
// ends when `ctx` ends, which carries the exchange's limit (only the TCP
// connect has a limit of its own, `connect_limit` a KDC); a reply larger than
// kMaxKDCReply is refused. The error names each KDC tried and why it failed.
base::Result<std::string> ExchangeWithKDCs(const base::ContextPtr& ctx, const std::vector<KDC>& kdcs,
                                           std::string_view request, const net::HostResolver& resolve,
                                           std::chrono::milliseconds connect_limit = kKDCConnectLimit);

// Tickets with a large PAC run to tens of KiB; this is far beyond.
inline constexpr std::uint32_t kMaxKDCReply = 1 << 20;

// Makes the library hand every request for a realm with configured KDCs to
// ExchangeWithKDCs on `ctx` (so that the exchange ends with it), and refuses
// every request once `ctx` has ended. `hook` must outlive the library's use
// of `k`.
struct KDCSendHook {
  base::ContextPtr ctx;
  net::HostResolver resolve;
  void Install(krb5_context k);
};

}  // namespace krel::kerberos
