#include "net/dns_query.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "net/socket_wait.h"
#include "util/duration_text.h"
#include "util/unique_fd.h"

namespace krel::net {
namespace {

// The length field of a DNS message over TCP has 16 bits; over UDP a
// message is never longer either.
constexpr std::size_t kMaxDNSMessage = 65535;
constexpr int kRcodeNoError = 0;
constexpr int kRcodeNXDomain = 3;

// What came back from one server that was not the answer.
struct Strays {
  std::size_t not_dns = 0;
  std::size_t wrong_id = 0;
  std::size_t other_question = 0;

  void Count(ReplyMatch match) {
    if (match == ReplyMatch::kNotDNS) ++not_dns;
    if (match == ReplyMatch::kWrongID) ++wrong_id;
    if (match == ReplyMatch::kOtherQuestion) ++other_question;
  }
  // "3 replies with the wrong ID, 1 datagram that is no DNS reply, " or "".
  std::string Text() const {
    std::string out;
    auto add = [&out](std::size_t n, const char* one, const char* many) {
      if (n > 0) out += fmt::format("{} {}, ", n, n == 1 ? one : many);
    };
    add(wrong_id, "reply with the wrong ID", "replies with the wrong ID");
    add(other_question, "reply to another question", "replies to another question");
    add(not_dns, "datagram that is no DNS reply", "datagrams that are no DNS replies");
    return out;
  }
};

// The error of a wait that ran to its deadline; told apart by identity.
const base::Error& ErrWaitOver() {
  static const base::Error err = base::Error::New("the wait is over");
  return err;
}

std::string SocketError(int error) {
  // On a connected UDP socket: the ICMP "port unreachable" of a host where
  // no DNS server listens.
  if (error == ECONNREFUSED) return "nothing listens there (connection refused)";
  return std::strerror(error);
}

// Waits for what `fd` has to read and takes up to `size` bytes of it into
// `out`; 0 when the peer closed the connection.
base::Result<std::size_t> ReceiveSome(const base::ContextPtr& ctx, int fd, char* out, std::size_t size,
                                      base::Clock::time_point deadline) {
  for (;;) {
    if (base::Error err = WaitReady(ctx, fd, POLLIN, deadline, ErrWaitOver())) return base::Fail(err);
    ssize_t n = ::recv(fd, out, size, MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EAGAIN && errno != EINTR) return base::Fail(base::Error::New(SocketError(errno)));
  }
}

base::Error Send(int fd, const std::string& bytes) {
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) return {};
  return base::Error::New(SocketError(errno));
}

// A socket of `type` to `server` that has sent `bytes`; a question is a few
// hundred bytes, which the socket's buffer takes at once.
base::Result<util::UniqueFd> SendTo(const base::ContextPtr& ctx, const SocketAddress& server, int type,
                                    const std::string& bytes, base::Clock::time_point deadline) {
  auto fd = ConnectAddress(ctx, server, type, deadline, ErrWaitOver());
  if (!fd) return base::Fail(fd.error());
  util::UniqueFd socket(*fd);
  if (base::Error err = Send(socket.Raw(), bytes)) return base::Fail(err);
  return socket;
}

// The question goes again at even intervals of `limit`, on the same socket
// and with the same ID, so that a late answer to an earlier one still counts.
base::Result<std::string> ExchangeUDP(const base::ContextPtr& ctx, const SocketAddress& server,
                                      const std::string& query, base::Clock::time_point start,
                                      std::chrono::milliseconds limit, Strays& strays) {
  const auto deadline = start + limit;
  auto socket = SendTo(ctx, server, SOCK_DGRAM, query, deadline);
  if (!socket) return base::Fail(socket.error());
  std::string buf(kMaxDNSMessage, '\0');
  for (int sent = 1;;) {
    const auto resend = sent < kDNSTries ? start + limit * sent / kDNSTries : deadline;
    auto n = ReceiveSome(ctx, socket->Raw(), buf.data(), buf.size(), resend);
    if (!n && n.error().Is(ErrWaitOver()) && sent < kDNSTries) {
      if (base::Error err = Send(socket->Raw(), query)) return base::Fail(err);
      ++sent;
      continue;
    }
    if (!n) return base::Fail(n.error());
    std::string_view reply(buf.data(), *n);
    const ReplyMatch match = MatchReply(query, reply);
    if (match == ReplyMatch::kOurs) return std::string(reply);
    strays.Count(match);
  }
}

// Reads exactly `size` bytes.
base::Result<std::string> ReadExactly(const base::ContextPtr& ctx, int fd, std::size_t size,
                                      base::Clock::time_point deadline) {
  std::string out(size, '\0');
  for (std::size_t got = 0; got < size;) {
    auto n = ReceiveSome(ctx, fd, out.data() + got, size - got, deadline);
    if (!n) return base::Fail(n.error());
    if (*n == 0) return base::Fail(base::Error::New("the server closed the connection"));
    got += *n;
  }
  return out;
}

// Over TCP every message goes with its length in two bytes before it.
base::Result<std::string> ExchangeTCP(const base::ContextPtr& ctx, const SocketAddress& server,
                                      const std::string& query, base::Clock::time_point deadline) {
  std::string framed = {static_cast<char>(query.size() >> 8), static_cast<char>(query.size() & 0xFF)};
  framed += query;
  auto socket = SendTo(ctx, server, SOCK_STREAM, framed, deadline);
  if (!socket) return base::Fail(socket.error());
  auto length = ReadExactly(ctx, socket->Raw(), 2, deadline);
  if (!length) return base::Fail(length.error());
  const std::size_t size = (static_cast<unsigned char>((*length)[0]) << 8) | static_cast<unsigned char>((*length)[1]);
  auto reply = ReadExactly(ctx, socket->Raw(), size, deadline);
  if (!reply) return base::Fail(reply.error());
  if (MatchReply(query, *reply) != ReplyMatch::kOurs) {
    return base::Fail(base::Error::New("the reply is not one to the question"));
  }
  return reply;
}

// The question to one server within its limit: UDP, then TCP when the
// reply was cut short. The error says what came back.
base::Result<std::string> AskServer(const base::ContextPtr& ctx, const SocketAddress& server,
                                    const std::string& query, std::chrono::milliseconds limit) {
  const auto start = base::Clock::now();
  Strays strays;
  auto reply = ExchangeUDP(ctx, server, query, start, limit, strays);
  if (reply && Truncated(*reply)) {
    reply = ExchangeTCP(ctx, server, query, start + limit);
    if (!reply && !reply.error().Is(ErrWaitOver())) {
      return base::Fail(base::Errorf("over TCP: {}", reply.error().Message()));
    }
  }
  if (!reply && reply.error().Is(ErrWaitOver())) {
    return base::Fail(base::Errorf("{}no answer within {}", strays.Text(), util::DurationText(limit)));
  }
  if (!reply) return base::Fail(base::Errorf("{}{}", strays.Text(), reply.error().Message()));
  if (int rcode = ResponseCode(*reply); rcode != kRcodeNoError && rcode != kRcodeNXDomain) {
    return base::Fail(base::Errorf("{}answered {}", strays.Text(), ResponseCodeName(rcode)));
  }
  return reply;
}

}  // namespace

base::Result<DNSReply> AskDNS(const base::ContextPtr& ctx, const DNSServerList& servers, const std::string& name,
                              int type, std::chrono::milliseconds limit) {
  const std::string record = fmt::format("{} {}", DNSTypeName(type), name);
  auto query = DNSQuestion(name, type);
  if (!query) return base::Fail(base::Errorf("DNS look-up of {}: {}", record, query.error().Message()));

  std::string failures;
  for (const SocketAddress& server : servers.Order()) {
    auto reply = AskServer(ctx, server, *query, limit);
    if (reply) return DNSReply{std::move(*reply), ResponseCode(*reply), server.Text()};
    if (ctx && ctx->Done()) return base::Fail(ctx->Err());
    servers.Failed(server);
    failures += fmt::format("{}{}: {}", failures.empty() ? "" : "; ", server.Text(), reply.error().Message());
  }
  return base::Fail(base::Errorf("DNS look-up of {} failed: {}", record, failures));
}

}  // namespace krel::net
