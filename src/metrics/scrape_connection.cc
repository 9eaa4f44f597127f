/*
 * Reads one HTTP request head from a non-blocking socket and picks the reply to it. ReadRequest
 * gathers what arrives in received_ across calls, until the head is complete or too long or the
 * client is gone, and tells the outcome as a Stage.
 */
#include "metrics/scrape_connection.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "metrics/scrape_reply.h"

namespace krel::metrics {

ScrapeConnection::ScrapeConnection(util::UniqueFd fd, const std::function<std::string()>& metrics_text,
                                   const ScrapeLimits& limits, base::Clock::time_point now)
    : OneRequestConnection(std::move(fd), {limits.reply_write, limits.close_wait, limits.max_request_bytes},
                           now + limits.request_read),
      metrics_text_(metrics_text),
      max_request_bytes_(limits.max_request_bytes) {}

ScrapeConnection::Stage ScrapeConnection::ReadRequest(base::Clock::time_point now) {
  std::array<char, 4096> buf;
  for (;;) {
    // One byte over the limit is enough to know the head is too long.
    const std::size_t room = std::min(buf.size(), max_request_bytes_ + 1 - received_.size());
    const ssize_t n = ::recv(fd_.Raw(), buf.data(), room, 0);
    // room is at least 1, because the loop goes on only while received_ is within the limit, so 0
    // means the client closed its side.
    if (n == 0) return Stage::kDone;  // gone before asking
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (!net::WouldBlock(err) || now >= deadline_) return Stage::kDone;
      return Stage::kRequest;
    }
    received_.append(buf.data(), static_cast<std::size_t>(n));
    // With a limit of 8192, a head that ends at byte 8192 is served; one that ends at 8193 falls
    // through to the too-large reply.
    if (auto end = RequestHeadEnd(received_); end && *end <= max_request_bytes_) {
      return StartReply(ScrapeReply(std::string_view(received_).substr(0, *end), metrics_text_),
                        received_.size() - *end, now);
    }
    if (received_.size() > max_request_bytes_) return StartReply(HeadTooLargeReply(), 0, now);
  }
}

}  // namespace krel::metrics
