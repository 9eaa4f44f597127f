#include "core/status_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

#include "metrics/app_status.h"

namespace krel::core {
namespace {

// The JSON answer to `request`; none when it cannot be made.
std::optional<std::string> Reply(unsigned char request, const logger::Parameterized& log) {
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  if (request == kStatusRequest) {
    reply["app_status"] = metrics::ToJSON(metrics::AppStatus::Instance().Snapshot());
  } else {
    log.Info("invalid incoming request");
    reply["err"] = "invalid incoming request";
  }
  try {
    return reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    log.Named("Marshal").Error(e.what());
    return std::nullopt;
  }
}


}  // namespace

StatusConnection::StatusConnection(StatusFd fd, const std::string& path, const logger::Parameterized& log,
                                   const StatusServerLimits& limits, base::Clock::time_point now)
    : fd_(std::move(fd)), path_(path), log_(log), limits_(limits), deadline_(now + limits.request_read) {}

StatusConnection::~StatusConnection() {
  if (int err = fd_.Close(); err != 0) log_.Named("Close").Error(std::strerror(err));
}

short StatusConnection::Events() const { return stage_ == Stage::kReply ? POLLOUT : POLLIN; }

bool StatusConnection::Advance(base::Clock::time_point now) {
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

StatusConnection::Stage StatusConnection::ReadRequest(base::Clock::time_point now) {
  const logger::Parameterized read_log = log_.Named("Read");
  // One read takes the request byte and, in the same go, bytes a client sent
  // after it; they count against the drop limit.
  std::array<unsigned char, 4096> buf;
  ssize_t n;
  do {
    n = ::recv(fd_.Get(), buf.data(), buf.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n == 0) {
    read_log.Error("EOF");
    return Stage::kDone;
  }
  if (n < 0) {
    const int err = errno;
    if (!WouldBlock(err)) {
      read_log.Error(fmt::format("read unix {}: {}", path_, std::strerror(err)));
      return Stage::kDone;
    }
    if (now < deadline_) return Stage::kRequest;
    read_log.Error(fmt::format("read unix {}: no request within {}", path_, SecondsText(limits_.request_read)));
    return Stage::kDone;
  }
  dropped_ = static_cast<std::size_t>(n) - 1;
  auto reply = Reply(buf[0], log_);
  if (!reply) return Stage::kDone;
  reply_ = std::move(*reply);
  deadline_ = now + limits_.reply_write;
  return Stage::kReply;
}

StatusConnection::Stage StatusConnection::WriteReply(base::Clock::time_point now) {
  while (sent_ < reply_.size()) {
    const ssize_t n = ::send(fd_.Get(), reply_.data() + sent_, reply_.size() - sent_, MSG_NOSIGNAL);
    if (n >= 0) {
      sent_ += static_cast<std::size_t>(n);
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (!WouldBlock(err)) {
      log_.Named("Write").Error(fmt::format("write unix {}: {}", path_, std::strerror(err)));
      return Stage::kDone;
    }
    if (now < deadline_) return Stage::kReply;
    log_.Named("Write").Error(fmt::format("write unix {}: the client took no reply within {} ({} of {} bytes sent)",
                                          path_, SecondsText(limits_.reply_write), sent_, reply_.size()));
    return Stage::kDone;
  }
  // The end of the reply; the client reads to it.
  ::shutdown(fd_.Get(), SHUT_WR);
  deadline_ = now + limits_.close_wait;
  return Stage::kCloseWait;
}

StatusConnection::Stage StatusConnection::WaitForClientClose(base::Clock::time_point now) {
  std::array<char, 4096> buf;
  for (;;) {
    const ssize_t n = ::recv(fd_.Get(), buf.data(), buf.size(), 0);
    if (n == 0) return Stage::kDone;  // the client closed: a clean end on both sides
    if (n > 0) {
      dropped_ += static_cast<std::size_t>(n);
      if (dropped_ > limits_.drop_limit) return Stage::kDone;
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    // The client has its reply; a client gone or slow to close is no fault.
    if (!WouldBlock(err) || now >= deadline_) return Stage::kDone;
    return Stage::kCloseWait;
  }
}

}  // namespace krel::core
