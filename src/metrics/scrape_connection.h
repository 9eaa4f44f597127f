#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "base/context.h"
#include "net/one_request_connection.h"

namespace krel::metrics {

// What one client of the /metrics endpoint may take. A scraper sends a
// request of a few hundred bytes at once and reads a reply of a few KiB.
struct ScrapeLimits {
  // From the connect to the end of the request head: a client that sends
  // nothing, or trickles its request, is dropped after this.
  std::chrono::milliseconds request_read{std::chrono::seconds(5)};
  std::size_t max_request_bytes = 8 * 1024;
  // For the client to take the whole reply.
  std::chrono::milliseconds reply_write{std::chrono::seconds(10)};
  // For the client to close once it has the reply.
  std::chrono::milliseconds close_wait{std::chrono::seconds(1)};
};

// One accepted client of the /metrics endpoint: the request is an HTTP
// request head, the reply the series or a short error. Failures are not
// logged: a scraper that goes away is no event.
class ScrapeConnection : public net::OneRequestConnection {
 public:
  // `fd` is non-blocking; `metrics_text` renders the series for a scrape and
  // outlives the connection.
  ScrapeConnection(util::UniqueFd fd, const std::function<std::string()>& metrics_text, const ScrapeLimits& limits,
                   base::Clock::time_point now);

 private:
  Stage ReadRequest(base::Clock::time_point now) override;
  void WriteFailed(int, std::size_t, std::size_t) override {}

  const std::function<std::string()>& metrics_text_;
  const std::size_t max_request_bytes_;
  std::string received_;
};

}  // namespace krel::metrics
