#include "status/connection.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

#include "status/app_status.h"

namespace krel::status {
namespace {

// The JSON answer to `request`; none when it cannot be made.
std::optional<std::string> Reply(unsigned char request, const logger::Parameterized& log) {
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  if (request == kStatusRequest) {
    reply["app_status"] = status::ToJSON(status::AppStatus::Instance().Snapshot());
  } else {
    log.Info("invalid incoming request");
    reply["err"] = "invalid incoming request";
  }
  try {
    // With `replace`, invalid UTF-8 in the status becomes U+FFFD instead of making dump throw.
    return reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    log.Named("Marshal").Error(e.what());
    return std::nullopt;
  }
}


}  // namespace

StatusConnection::StatusConnection(StatusFd fd, const std::string& path, const logger::Parameterized& log,
                                   const StatusServerLimits& limits, base::Clock::time_point now)
    : OneRequestConnection(std::move(fd), {limits.reply_write, limits.close_wait, limits.drop_limit},
                           now + limits.request_read),
      path_(path),
      log_(log),
      limits_(limits),
      accepted_at_(now) {}

StatusConnection::~StatusConnection() {
  // Closed here and not left to fd_, so that a close error can be logged while log_ still exists.
  if (int err = fd_.Close(); err != 0) log_.Named("Close").Error(std::strerror(err));
}

StatusConnection::Stage StatusConnection::ReadRequest(base::Clock::time_point now) {
  const logger::Parameterized read_log = log_.Named("Read");
  // One read takes the request byte and, in the same go, bytes a client sent
  // after it; they count against the drop limit.
  std::array<unsigned char, 4096> buf;
  ssize_t n;
  do {
    n = ::recv(fd_.Raw(), buf.data(), buf.size(), 0);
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
    // The deadline matters only when nothing is readable: a byte that this recv finds is answered
    // even if `now` is past it.
    if (now < deadline_) return Stage::kRequest;
    read_log.Error(fmt::format("read unix {}: no request within {}", path_, SecondsWithUnit(limits_.request_read)));
    return Stage::kDone;
  }
  auto reply = Reply(buf[0], log_);
  if (!reply) return Stage::kDone;
  // n is at least 1 here, so the subtraction cannot wrap: 10 bytes read are one request and 9
  // extra.
  return StartReply(std::move(*reply), static_cast<std::size_t>(n) - 1, now);
}

void StatusConnection::WriteFailed(int err, std::size_t sent, std::size_t size) {
  // Zero stands for the write time-out, where no call failed and there is no errno to print.
  if (err != 0) {
    log_.Named("Write").Error(fmt::format("write unix {}: {}", path_, std::strerror(err)));
    return;
  }
  log_.Named("Write").Error(fmt::format("write unix {}: the client took no reply within {} ({} of {} bytes sent)",
                                        path_, SecondsWithUnit(limits_.reply_write), sent, size));
}

}  // namespace krel::status
