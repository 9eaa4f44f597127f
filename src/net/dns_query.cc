#include "net/dns_query.h"

#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "net/ares_channel.h"
#include "net/context_wait.h"
#include "net/dns_socket_watch.h"
#include "util/duration_text.h"

namespace krel::net {
namespace {

constexpr int kRcodeNoError = 0;
constexpr int kRcodeNXDomain = 3;

// What c-ares handed the callback of the one query of a channel.
struct Outcome {
  bool done = false;
  int status = ARES_SUCCESS;
  std::string answer;
};

void OnAnswer(void* arg, int status, int /*timeouts*/, unsigned char* abuf, int alen) {
  // The channel went away with the query still open: it ended at our limit
  // or with the context, which the exchange knows already.
  if (status == ARES_EDESTRUCTION) return;
  auto& outcome = *static_cast<Outcome*>(arg);
  outcome.done = true;
  outcome.status = status;
  if (status == ARES_SUCCESS && abuf != nullptr && alen > 0) {
    outcome.answer.assign(reinterpret_cast<const char*>(abuf), static_cast<std::size_t>(alen));
  }
}

// A channel that asks `server` alone, `kDNSTries` times over UDP at even
// intervals of `limit`, and hands back whatever it answers (the response
// code is ours to judge, so that REFUSED and its kin name themselves). The
// second try would wait twice as long (c-ares doubles the time-out of each
// round); the exchange ends it at `limit`.
base::Result<AresChannel> ChannelFor(const SocketAddress& server, std::chrono::milliseconds limit,
                                     DNSSocketWatch& watch) {
  ares_options options{};
  options.flags = ARES_FLAG_NOCHECKRESP | ARES_FLAG_NOSEARCH;
  options.timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, limit.count() / kDNSTries));
  options.tries = kDNSTries;
  auto channel = NewAresChannel(options, ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
  if (!channel) return channel;
  ares_addr_port_node node{};
  node.family = server.Family();
  const auto port = server.Family() == AF_INET6
                        ? ntohs(reinterpret_cast<const sockaddr_in6*>(server.Raw())->sin6_port)
                        : ntohs(reinterpret_cast<const sockaddr_in*>(server.Raw())->sin_port);
  if (server.Family() == AF_INET6) {
    std::memcpy(&node.addr.addr6, &reinterpret_cast<const sockaddr_in6*>(server.Raw())->sin6_addr,
                sizeof(in6_addr));
  } else {
    node.addr.addr4 = reinterpret_cast<const sockaddr_in*>(server.Raw())->sin_addr;
  }
  node.udp_port = node.tcp_port = port;
  if (int status = ::ares_set_servers_ports(channel->get(), &node); status != ARES_SUCCESS) {
    return base::Fail(base::Errorf("cannot set up a resolver: {}", ::ares_strerror(status)));
  }
  ::ares_set_socket_functions(channel->get(), &WatchingSocketFunctions(), &watch);
  return channel;
}

int PollTimeout(ares_channel channel, base::Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - base::Clock::now());
  timeval max{};
  max.tv_sec = static_cast<time_t>(left.count() / 1000);
  max.tv_usec = static_cast<suseconds_t>(left.count() % 1000 * 1000);
  timeval tv{};
  const timeval* next = ::ares_timeout(channel, &max, &tv);
  return static_cast<int>(next->tv_sec * 1000 + (next->tv_usec + 999) / 1000);
}

// Runs c-ares's sockets and timers until the query is done, `ctx` ends or
// `deadline` passes: one poll(2) on its sockets and the context's event.
base::Error Drive(const base::ContextPtr& ctx, ares_channel channel, const Outcome& outcome,
                  base::Clock::time_point deadline) {
  std::unique_ptr<ContextEvent> event = ctx ? ContextEvent::Watch(ctx) : nullptr;
  if (ctx && !event) return base::Errorf("cannot watch the context: {}", std::strerror(errno));
  while (!outcome.done && base::Clock::now() < deadline) {
    if (ctx && ctx->Done()) return ctx->Err();
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const int bits = ::ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events != 0) fds.push_back(pollfd{sockets[i], events, 0});
    }
    const std::size_t count = fds.size();
    if (event) fds.push_back(pollfd{event->Fd(), POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), PollTimeout(channel, deadline));
    if (ready < 0 && errno != EINTR) return base::Errorf("poll: {}", std::strerror(errno));
    bool any = false;
    for (std::size_t i = 0; i < count && ready > 0; ++i) {
      if (fds[i].revents == 0) continue;
      any = true;
      const bool in = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
      const bool out = (fds[i].revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
      ::ares_process_fd(channel, in ? fds[i].fd : ARES_SOCKET_BAD, out ? fds[i].fd : ARES_SOCKET_BAD);
    }
    // Nothing to read or write: time-outs (a resend, the end of a try).
    if (!any) ::ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  }
  if (ctx && ctx->Done() && !outcome.done) return ctx->Err();
  return {};
}

std::string SocketError(int error) {
  // On a connected UDP socket: the ICMP "port unreachable" of a host where
  // no DNS server listens.
  if (error == ECONNREFUSED) return "nothing listens there (connection refused)";
  return std::strerror(error);
}

// Why a query that ended without an answer failed, as far as c-ares and
// the sockets tell.
std::string Failure(const Outcome& outcome, const DNSSocketWatch& watch, std::chrono::milliseconds limit) {
  if (!outcome.done || outcome.status == ARES_ETIMEOUT) return "no answer within " + util::DurationText(limit);
  const std::string reason = watch.socket_error != 0 ? SocketError(watch.socket_error) : ::ares_strerror(outcome.status);
  return watch.over_tcp ? "over TCP: " + reason : reason;
}

// The question to one server within its limit. The error says what came
// back.
base::Result<std::string> AskServer(const base::ContextPtr& ctx, const SocketAddress& server,
                                    const std::string& query, std::chrono::milliseconds limit) {
  DNSSocketWatch watch;
  auto channel = ChannelFor(server, limit, watch);
  if (!channel) return base::Fail(channel.error());
  Outcome outcome;
  ::ares_send(channel->get(), reinterpret_cast<const unsigned char*>(query.data()), static_cast<int>(query.size()),
              OnAnswer, &outcome);
  base::Error err = Drive(ctx, channel->get(), outcome, base::Clock::now() + limit);
  // Ends the query, if it is still open, before `outcome` goes.
  channel->reset();
  if (err) return base::Fail(err);
  if (!outcome.done || outcome.status != ARES_SUCCESS || outcome.answer.empty()) {
    return base::Fail(base::Errorf("{}{}", watch.StraysText(), Failure(outcome, watch, limit)));
  }
  if (int rcode = ResponseCode(outcome.answer); rcode != kRcodeNoError && rcode != kRcodeNXDomain) {
    return base::Fail(base::Errorf("{}answered {}", watch.StraysText(), ResponseCodeName(rcode)));
  }
  return std::move(outcome.answer);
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
    if (reply) {
      const int rcode = ResponseCode(*reply);
      return DNSReply{std::move(*reply), rcode, server.Text()};
    }
    if (ctx && ctx->Done()) return base::Fail(ctx->Err());
    servers.Failed(server);
    failures += fmt::format("{}{}: {}", failures.empty() ? "" : "; ", server.Text(), reply.error().Message());
  }
  return base::Fail(base::Errorf("DNS look-up of {} failed: {}", record, failures));
}

}  // namespace krel::net
