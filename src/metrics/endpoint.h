#pragma once

#include <chrono>
#include <memory>

#include "base/error.h"
#include "config/metrics.h"

namespace prometheus {
class Collectable;
class Exposer;
}  // namespace prometheus

namespace krel::metrics {

// A scraper sends one short request; one that sends nothing for this long,
// or holds a connection idle, is cut off so that a stuck client does not
// hold a worker.
inline constexpr std::chrono::seconds kScrapeRequestTimeLimit{10};
// Two workers: one scrape at a time is the normal case, the second keeps a
// slow client from blocking the monitoring.
inline constexpr int kEndpointWorkers = 2;

// Serves GET /metrics over HTTP on one address while it lives. Its worker
// threads are joined when it is destroyed.
class MetricsEndpoint {
 public:
  // Fails when the address cannot be listened on (a port in use, an address
  // the host does not have).
  static base::Result<std::unique_ptr<MetricsEndpoint>> Listen(const config::MetricsListen& address,
                                                              std::weak_ptr<prometheus::Collectable> series);
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

 private:
  explicit MetricsEndpoint(std::unique_ptr<prometheus::Exposer> exposer);
  std::unique_ptr<prometheus::Exposer> exposer_;
};

}  // namespace krel::metrics
