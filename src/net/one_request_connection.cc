#include "net/one_request_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

namespace krel::net {

OneRequestConnection::OneRequestConnection(util::UniqueFd fd, const ReplyLimits& limits,
                                           base::Clock::time_point request_deadline)
    : fd_(std::move(fd)), reply_limits_(limits), deadline_(request_deadline) {}

short OneRequestConnection::Events() const { return stage_ == Stage::kReply ? POLLOUT : POLLIN; }

bool OneRequestConnection::Advance(base::Clock::time_point now) {
  // Each stage runs until the socket would block; a finished stage hands on
  // at once, so a fast client is served in one call.
  for (;;) {
    const Stage before = stage_;
    switch (stage_) {
      case Stage::kRequest:
        stage_ = ReadRequest(now);
        break;
      case Stage::kReply:
        stage_ = WriteReply(now);
        break;
      case Stage::kCloseWait:
        stage_ = WaitForClientClose(now);
        break;
      case Stage::kDone:
        return false;
    }
    if (stage_ == before) return true;  // waiting on the socket
  }
}

OneRequestConnection::Stage OneRequestConnection::StartReply(std::string reply, std::size_t dropped,
                                                             base::Clock::time_point now) {
  reply_ = std::move(reply);
  dropped_ = dropped;
  deadline_ = now + reply_limits_.write;
  return Stage::kReply;
}

OneRequestConnection::Stage OneRequestConnection::WriteReply(base::Clock::time_point now) {
  while (sent_ < reply_.size()) {
    const ssize_t n = ::send(fd_.Raw(), reply_.data() + sent_, reply_.size() - sent_, MSG_NOSIGNAL);
    if (n >= 0) {
      sent_ += static_cast<std::size_t>(n);
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (WouldBlock(err) && now < deadline_) return Stage::kReply;
    WriteFailed(WouldBlock(err) ? 0 : err, sent_, reply_.size());
    return Stage::kDone;
  }
  // The end of the reply; the client reads to it.
  ::shutdown(fd_.Raw(), SHUT_WR);
  deadline_ = now + reply_limits_.close_wait;
  return Stage::kCloseWait;
}

OneRequestConnection::Stage OneRequestConnection::WaitForClientClose(base::Clock::time_point now) {
  std::array<char, 4096> buf;
  for (;;) {
    const ssize_t n = ::recv(fd_.Raw(), buf.data(), buf.size(), 0);
    if (n == 0) return Stage::kDone;  // the client closed: a clean end on both sides
    if (n > 0) {
      dropped_ += static_cast<std::size_t>(n);
      if (dropped_ > reply_limits_.drop_limit) return Stage::kDone;
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    // The client has its reply; a client gone or slow to close is no fault.
    if (!WouldBlock(err) || now >= deadline_) return Stage::kDone;
    return Stage::kCloseWait;
  }
}

}  // namespace krel::net
