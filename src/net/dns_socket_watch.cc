/*
 * Puts plain socket calls under c-ares and records in a DNSSocketWatch what passes through them.
 * Opening a socket stores its type, sending over UDP keeps the bytes of the question, and
 * receiving over UDP sorts each datagram against those bytes. Results go back to c-ares unchanged,
 * so the watch observes the exchange without steering it. StraysText() later turns the counters
 * into the start of an error message.
 */
#include "net/dns_socket_watch.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include <fmt/format.h>

#include "net/dns_reply.h"

namespace krel::net {
namespace {

DNSSocketWatch& WatchOf(void* data) { return *static_cast<DNSSocketWatch*>(data); }

// These are normal on non-blocking sockets: a TCP connect usually starts with EINPROGRESS, and
// reading a drained socket gives EAGAIN. Keeping them out stops them from replacing a real error
// in socket_error.
bool TryAgain(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == EINPROGRESS; }

void Note(DNSSocketWatch& watch, int error) {
  if (!TryAgain(error)) watch.socket_error = error;
}

ares_socket_t OpenSocket(int domain, int type, int protocol, void* data) {
  DNSSocketWatch& watch = WatchOf(data);
  const int fd = ::socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    Note(watch, errno);
    return ARES_SOCKET_BAD;
  }
  watch.types[fd] = type;
  if (type == SOCK_STREAM) watch.over_tcp = true;
  return fd;
}

int CloseSocket(ares_socket_t fd, void* data) {
  // Goes before close(2), after which the same number may be given to the next socket.
  WatchOf(data).types.erase(fd);
  return ::close(fd);
}

int Connect(ares_socket_t fd, const sockaddr* address, ares_socklen_t length, void* data) {
  const int rc = ::connect(fd, address, length);
  if (rc != 0) Note(WatchOf(data), errno);
  return rc;
}

bool IsUDP(const DNSSocketWatch& watch, ares_socket_t fd) {
  auto it = watch.types.find(fd);
  return it != watch.types.end() && it->second == SOCK_DGRAM;
}

void Classify(DNSSocketWatch& watch, std::string_view datagram) {
  // A reply cut short still has the right ID and question, so it is kOurs and not counted as a
  // stray.
  switch (MatchReply(watch.sent, datagram)) {
    case ReplyMatch::kOurs:
      return;
    case ReplyMatch::kNotDNS:
      ++watch.not_dns;
      return;
    case ReplyMatch::kWrongID:
      ++watch.wrong_id;
      return;
    case ReplyMatch::kOtherQuestion:
      ++watch.other_question;
      return;
  }
}

ares_ssize_t Receive(ares_socket_t fd, void* buf, std::size_t size, int flags, sockaddr* from,
                     ares_socklen_t* from_length, void* data) {
  DNSSocketWatch& watch = WatchOf(data);
  const ssize_t n = ::recvfrom(fd, buf, size, flags, from, from_length);
  // c-ares reads errno itself after a failed call, so nothing between the call and the return may
  // change it.
  if (n < 0) {
    Note(watch, errno);
    return n;
  }
  // UDP only: a TCP read may return part of a message, and a two-byte length stands before each
  // one, so MatchReply would look for the ID in the wrong place. An empty datagram (n is 0) counts
  // as not_dns.
  if (IsUDP(watch, fd)) Classify(watch, std::string_view(static_cast<const char*>(buf), static_cast<std::size_t>(n)));
  return n;
}

ares_ssize_t Send(ares_socket_t fd, const iovec* parts, int count, void* data) {
  DNSSocketWatch& watch = WatchOf(data);
  if (IsUDP(watch, fd)) {
    // A resend replaces the kept question instead of being appended to it; the parts together form
    // one datagram.
    watch.sent.clear();
    for (int i = 0; i < count; ++i) watch.sent.append(static_cast<const char*>(parts[i].iov_base), parts[i].iov_len);
  }
  msghdr message{};
  // sendmsg only reads the parts; the cast is there because msg_iov is not a pointer to const.
  message.msg_iov = const_cast<iovec*>(parts);
  message.msg_iovlen = static_cast<std::size_t>(count);
  const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
  if (n < 0) Note(watch, errno);
  return n;
}

}  // namespace

std::string DNSSocketWatch::StraysText() const {
  std::string out;
  auto add = [&out](std::size_t n, const char* one, const char* many) {
    // Each part ends in a comma and a space, so the reason for the failure can follow directly; a
    // counter at zero adds nothing.
    if (n > 0) out += fmt::format("{} {}, ", n, n == 1 ? one : many);
  };
  add(wrong_id, "reply with the wrong ID", "replies with the wrong ID");
  add(other_question, "reply to another question", "replies to another question");
  add(not_dns, "datagram that is no DNS reply", "datagrams that are no DNS replies");
  return out;
}

const ares_socket_functions& WatchingSocketFunctions() {
  // The entries are matched by position with the fields of c-ares's struct. The table is static
  // because a channel keeps using it after this call returns.
  static const ares_socket_functions functions = {OpenSocket, CloseSocket, Connect, Receive, Send};
  return functions;
}

}  // namespace krel::net
