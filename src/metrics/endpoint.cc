#include "metrics/endpoint.h"

#include <exception>
#include <string>
#include <vector>

#include <prometheus/exposer.h>

namespace krel::metrics {

MetricsEndpoint::MetricsEndpoint(std::unique_ptr<prometheus::Exposer> exposer) : exposer_(std::move(exposer)) {}

MetricsEndpoint::~MetricsEndpoint() = default;

base::Result<std::unique_ptr<MetricsEndpoint>> MetricsEndpoint::Listen(const config::MetricsListen& address,
                                                                      std::weak_ptr<prometheus::Collectable> series) {
  std::vector<std::string> options = {
      "listening_ports",    address.Address(),
      "num_threads",        std::to_string(kEndpointWorkers),
      "request_timeout_ms", std::to_string(std::chrono::milliseconds(kScrapeRequestTimeLimit).count()),
  };
  std::unique_ptr<prometheus::Exposer> exposer;
  try {
    exposer = std::make_unique<prometheus::Exposer>(std::move(options));
  } catch (const std::exception&) {
    // The HTTP server's own text speaks of a null context; what it means is
    // that it could not listen.
    return base::Fail(base::Errorf("metrics: cannot listen on {} (is the port in use?)", address.Address()));
  }
  exposer->RegisterCollectable(series);
  return std::unique_ptr<MetricsEndpoint>(new MetricsEndpoint(std::move(exposer)));
}

}  // namespace krel::metrics
