#include "transport/transport.h"

#include <utility>

namespace krel::transport {

Transport::Transport(base::ContextPtr ctx, config::IntegrationSection settings)
    : ctx_(std::move(ctx)), settings_(std::move(settings)), log_("Transport") {}

Transport New(base::ContextPtr ctx, config::IntegrationSection settings) {
  return Transport(std::move(ctx), std::move(settings));
}

}  // namespace krel::transport
