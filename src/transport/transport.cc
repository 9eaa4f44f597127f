#include "transport/transport.h"

#include <utility>

namespace krel::transport {

Transport::Transport(base::ContextPtr ctx, transport::IntegrationEndpoints endpoints)
    : ctx_(std::move(ctx)), endpoints_(std::move(endpoints)), log_("Transport") {}

Transport ForSection(base::ContextPtr ctx, const config::IntegrationSection& section) {
  return Transport(std::move(ctx), transport::ResolveIntegrationEndpoints(section));
}

}  // namespace krel::transport
