#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>

#include "base/error.h"
#include "config/metrics.h"
#include "metrics/scrape_connection.h"

namespace prometheus {
class Collectable;
}  // namespace prometheus

namespace krel::metrics {

// At most this many clients are kept at once. When one more comes, the
// oldest that has not sent its request yet (or is done and only waits to
// close) is dropped for it: idle clients, however many, cannot keep a scrape
// out.
inline constexpr std::size_t kEndpointMaxConnections = 128;

// Serves GET /metrics over HTTP on one address while it lives. One thread
// polls the listener and every client; nothing waits on a single socket, so
// idle or slow clients neither delay a scrape nor the endpoint's end. The
// thread is joined when the endpoint is destroyed, at once whatever the
// clients do.
class MetricsEndpoint {
 public:
  // Fails when the address cannot be listened on (a port in use, an address
  // the host does not have).
  static base::Result<std::unique_ptr<MetricsEndpoint>> Listen(const config::MetricsListen& address,
                                                              std::weak_ptr<prometheus::Collectable> series,
                                                              const ScrapeLimits& limits = {},
                                                              std::size_t max_connections = kEndpointMaxConnections);
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

 private:
  class Loop;
  explicit MetricsEndpoint(std::unique_ptr<Loop> loop);

  std::unique_ptr<Loop> loop_;
  std::jthread thread_;  // last: it stops before the loop it runs goes
};

}  // namespace krel::metrics
