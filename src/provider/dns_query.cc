/*
 * Looks up DNS records over its own sockets, with libresolv used to read the system's settings,
 * build the query and parse the reply. DNSServers gives the servers, AskDNS puts one query to them
 * in turn until a try succeeds, and AnswerRecords then picks the wanted records out of that reply.
 * Each try is an Exchange: UDP first, and TCP under the same deadline when the reply is marked
 * truncated. The context and the deadline are handed down to each wait, so a silent server uses up
 * its own share of the time and not the whole limit.
 */
#include "provider/dns_query.h"

#include <arpa/nameser.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "provider/socket_wait.h"
#include "util/unique_fd.h"

namespace krel::provider {
namespace {

// The length field of a DNS message over TCP has 16 bits; over UDP a
// message is never longer either.
constexpr std::size_t kMaxDNSMessage = 65535;
constexpr std::size_t kHeaderSize = 12;
constexpr int kRcodeNoError = 0;
constexpr int kRcodeNXDomain = 3;

// A private resolver state, so that nothing here touches the process's own.
class ResolverState {
 public:
  ResolverState() { ok_ = ::res_ninit(&state_) == 0; }
  ~ResolverState() { ::res_nclose(&state_); }
  // A copy would have both destructors close the same resolver state.
  ResolverState(const ResolverState&) = delete;
  ResolverState& operator=(const ResolverState&) = delete;

  bool Ok() const { return ok_; }
  res_state Raw() { return &state_; }

 private:
  // Zeroed before the constructor body runs, as res_ninit expects of a state it has not set up
  // yet.
  struct __res_state state_ {};
  bool ok_ = false;
};

// Names for error messages only. NOERROR and NXDOMAIN are left out because Exchange does not treat
// them as failures; a code not listed shows as its number, such as "rcode 9".
std::string RcodeName(int rcode) {
  switch (rcode) {
    case 1:
      return "FORMERR";
    case 2:
      return "SERVFAIL";
    case 4:
      return "NOTIMP";
    case 5:
      return "REFUSED";
  }
  return fmt::format("rcode {}", rcode);
}

std::string TypeName(int type) {
  switch (type) {
    case ns_t_srv:
      return "SRV";
    case ns_t_a:
      return "A";
    case ns_t_aaaa:
      return "AAAA";
  }
  return std::to_string(type);
}

base::Result<std::string> MakeQuery(const std::string& name, int type) {
  ResolverState resolver;
  if (!resolver.Ok()) return base::Fail(base::Error::New("cannot set up a resolver"));
  unsigned char buf[NS_PACKETSZ];
  int n = ::res_nmkquery(resolver.Raw(), ns_o_query, name.c_str(), ns_c_in, type, nullptr, 0, nullptr, buf,
                         sizeof buf);
  // Reached for a name that cannot be encoded, such as one with a label over 63 bytes.
  if (n < 0) return base::Fail(base::Errorf("`{}` is not a name DNS can ask for", name));
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Compares the two ID bytes and requires the QR bit, which marks a response. The length check
// comes first, so a reply accepted here has the header bytes that Truncated and Rcode index
// without a check of their own.
bool IsReplyTo(const std::string& query, std::string_view reply) {
  return reply.size() >= kHeaderSize && reply[0] == query[0] && reply[1] == query[1] && (reply[2] & 0x80) != 0;
}

bool Truncated(std::string_view reply) { return (reply[2] & 0x02) != 0; }
// The code is the low four bits of the fourth byte; the upper ones are flags. A byte of 0x83 gives
// 3, NXDOMAIN.
int Rcode(std::string_view reply) { return reply[3] & 0x0F; }

// Waits for what `fd` has to read and takes up to `size` bytes of it into
// `out`; 0 when the peer closed the connection.
base::Result<std::size_t> ReceiveSome(const base::ContextPtr& ctx, int fd, char* out, std::size_t size,
                                      base::Clock::time_point deadline, const base::Error& on_deadline) {
  for (;;) {
    if (base::Error err = WaitReady(ctx, fd, POLLIN, deadline, on_deadline)) return base::Fail(err);
    // Poll can report a datagram that the kernel then drops, for a bad checksum for instance.
    // MSG_DONTWAIT turns that into EAGAIN and another bounded wait, where a blocking recv could
    // outlast the deadline.
    ssize_t n = ::recv(fd, out, size, MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EAGAIN && errno != EINTR) return base::Fail(base::Error::New(std::strerror(errno)));
  }
}

// A socket of `type` to `server` that has sent `bytes`; a query is a few
// hundred bytes, which the socket's buffer takes at once.
base::Result<util::UniqueFd> SendTo(const base::ContextPtr& ctx, const SocketAddress& server, int type,
                                    const std::string& bytes, base::Clock::time_point deadline,
                                    const base::Error& on_deadline) {
  auto fd = ConnectAddress(ctx, server, type, deadline, on_deadline);
  if (!fd) return base::Fail(fd.error());
  util::UniqueFd socket(*fd);
  // MSG_NOSIGNAL makes a connection the server has closed an error of this try instead of a
  // SIGPIPE that ends the process.
  if (::send(socket.Raw(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    return base::Fail(base::Error::New(std::strerror(errno)));
  }
  return socket;
}

base::Result<std::string> ExchangeUDP(const base::ContextPtr& ctx, const SocketAddress& server,
                                      const std::string& query, base::Clock::time_point deadline,
                                      const base::Error& on_deadline) {
  auto socket = SendTo(ctx, server, SOCK_DGRAM, query, deadline, on_deadline);
  if (!socket) return base::Fail(socket.error());
  // Large enough for the longest datagram, so recv never cuts a reply short; truncation is known
  // from the header's flag alone.
  std::string buf(kMaxDNSMessage, '\0');
  for (;;) {
    auto n = ReceiveSome(ctx, socket->Raw(), buf.data(), buf.size(), deadline, on_deadline);
    if (!n) return base::Fail(n.error());
    std::string_view reply(buf.data(), *n);
    // A late reply to an earlier try, or anything else, is not ours.
    if (IsReplyTo(query, reply)) return std::string(reply);
  }
}

// Reads exactly `size` bytes.
base::Result<std::string> ReadExactly(const base::ContextPtr& ctx, int fd, std::size_t size,
                                      base::Clock::time_point deadline, const base::Error& on_deadline) {
  std::string out(size, '\0');
  for (std::size_t got = 0; got < size;) {
    auto n = ReceiveSome(ctx, fd, out.data() + got, size - got, deadline, on_deadline);
    if (!n) return base::Fail(n.error());
    // Without this check a closed connection would return 0 bytes again and again, and the loop
    // would not end.
    if (*n == 0) return base::Fail(base::Error::New("the server closed the connection"));
    got += *n;
  }
  return out;
}

// Over TCP every message goes with its length in two bytes before it.
base::Result<std::string> ExchangeTCP(const base::ContextPtr& ctx, const SocketAddress& server,
                                      const std::string& query, base::Clock::time_point deadline,
                                      const base::Error& on_deadline) {
  // High byte first: a query of 300 bytes (0x012C) is preceded by 0x01 0x2C.
  std::string framed = {static_cast<char>(query.size() >> 8), static_cast<char>(query.size() & 0xFF)};
  framed += query;
  auto socket = SendTo(ctx, server, SOCK_STREAM, framed, deadline, on_deadline);
  if (!socket) return base::Fail(socket.error());
  auto length = ReadExactly(ctx, socket->Raw(), 2, deadline, on_deadline);
  if (!length) return base::Fail(length.error());
  // The casts keep a byte of 0x80 or more from being sign-extended where char is signed: 0x02 0x90
  // must give 656. A length of 0 reads nothing and is then refused by IsReplyTo as too short.
  const std::size_t size = (static_cast<unsigned char>((*length)[0]) << 8) | static_cast<unsigned char>((*length)[1]);
  auto reply = ReadExactly(ctx, socket->Raw(), size, deadline, on_deadline);
  if (!reply) return base::Fail(reply.error());
  if (!IsReplyTo(query, *reply)) return base::Fail(base::Error::New("the reply is not one to the question"));
  return reply;
}

// One try at one server: UDP, then TCP when the reply was cut short.
base::Result<std::string> Exchange(const base::ContextPtr& ctx, const SocketAddress& server, const std::string& query,
                                   std::chrono::nanoseconds share) {
  const auto deadline = base::Clock::now() + share;
  const base::Error on_deadline = base::Errorf(
      "no reply within {} ms", std::chrono::duration_cast<std::chrono::milliseconds>(share).count());
  auto reply = ExchangeUDP(ctx, server, query, deadline, on_deadline);
  // TCP gets only the time UDP has left. Its result replaces the cut reply even when it is an
  // error, so a partial answer is never returned.
  if (reply && Truncated(*reply)) reply = ExchangeTCP(ctx, server, query, deadline, on_deadline);
  if (!reply) return reply;
  // NXDOMAIN counts as an answer, since the server did settle the question; other codes fail the
  // try and let AskDNS move on.
  if (int rcode = Rcode(*reply); rcode != kRcodeNoError && rcode != kRcodeNXDomain) {
    return base::Fail(base::Errorf("answered {}", RcodeName(rcode)));
  }
  return reply;
}

}  // namespace

base::Result<std::vector<SocketAddress>> DNSServers(const std::optional<config::HostPort>& configured) {
  if (configured) {
    // Only an IP address will do, as resolving a host name here would itself need a DNS server.
    auto server = SocketAddress::FromIP(configured->host, configured->port);
    if (!server) return base::Fail(base::Errorf("the DNS server {} is not an IP address", configured->host));
    return std::vector<SocketAddress>{*server};
  }
  ResolverState resolver;
  if (!resolver.Ok()) return base::Fail(base::Error::New("cannot read the system's resolver settings"));
  std::vector<SocketAddress> out;
  const res_state state = resolver.Raw();
  // MAXNS is the length of both address arrays, so the index stays inside them whatever nscount
  // says.
  for (int i = 0; i < state->nscount && i < MAXNS; ++i) {
    // glibc keeps IPv6 servers apart, and marks their IPv4 slot unused.
    if (state->nsaddr_list[i].sin_family == AF_INET) {
      out.push_back(SocketAddress::From(reinterpret_cast<const sockaddr*>(&state->nsaddr_list[i]),
                                        sizeof(sockaddr_in)));
    } else if (const sockaddr_in6* v6 = state->_u._ext.nsaddrs[i]) {
      out.push_back(SocketAddress::From(reinterpret_cast<const sockaddr*>(v6), sizeof(sockaddr_in6)));
    }
  }
  if (out.empty()) return base::Fail(base::Error::New("the system's resolver names no DNS server"));
  return out;
}

base::Result<DNSReply> AskDNS(const base::ContextPtr& ctx, const std::vector<SocketAddress>& servers,
                              const std::string& name, int type, std::chrono::milliseconds limit) {
  const std::string record = fmt::format("{} {}", TypeName(type), name);
  // Built before any server is contacted, so a malformed name fails at once; all tries send these
  // same bytes.
  auto query = MakeQuery(name, type);
  if (!query) return base::Fail(base::Errorf("DNS look-up of {}: {}", record, query.error().Message()));

  const auto deadline = base::Clock::now() + limit;
  const std::size_t tries = servers.size() * kDNSTries;
  std::string failures;
  for (std::size_t t = 0; t < tries; ++t) {
    const SocketAddress& server = servers[t % servers.size()];
    // Splits the time left evenly over the tries left. With 10 s and two servers there are four
    // tries: the first gets 2.5 s, and if it fails at once the second gets about 3.3 s. The min
    // keeps the share at zero, not negative, once the deadline has passed.
    const auto share = (deadline - std::min(base::Clock::now(), deadline)) / static_cast<long>(tries - t);
    auto reply = Exchange(ctx, server, *query, share);
    if (reply) return DNSReply{std::move(*reply), Rcode(*reply), server.Text()};
    // When the context has ended, further tries would fail the same way, so the loop stops here.
    if (ctx && ctx->Done()) return base::Fail(reply.error());
    // Only the first round is recorded, which names each server once in the message however many
    // rounds follow.
    if (t < servers.size()) {
      failures += fmt::format("{}{}: {}", failures.empty() ? "" : "; ", server.Text(), reply.error().Message());
    }
  }
  return base::Fail(base::Errorf("DNS look-up of {} failed: {}", record, failures));
}

// The records point into `reply.message`, so the caller must keep `reply` alive and unchanged
// while using them. A reply without matching records gives an empty vector, not an error.
base::Result<std::vector<DNSRecord>> AnswerRecords(const DNSReply& reply, int type) {
  ns_msg msg;
  const auto* data = reinterpret_cast<const unsigned char*>(reply.message.data());
  if (::ns_initparse(data, static_cast<int>(reply.message.size()), &msg) != 0) {
    return base::Fail(base::Errorf("the DNS reply from {} cannot be read", reply.server));
  }
  std::vector<DNSRecord> out;
  for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
    ns_rr rr;
    if (::ns_parserr(&msg, ns_s_an, i, &rr) != 0) {
      // One unreadable record rejects the whole reply, including the records already collected.
      return base::Fail(base::Errorf("the DNS reply from {} cannot be read", reply.server));
    }
    // An alias (CNAME) before the records is followed by the server already.
    if (ns_rr_type(rr) != type || ns_rr_class(rr) != ns_c_in) continue;
    out.push_back(DNSRecord{ns_rr_rdata(rr), static_cast<std::size_t>(ns_rr_rdlen(rr))});
  }
  return out;
}

}  // namespace krel::provider
