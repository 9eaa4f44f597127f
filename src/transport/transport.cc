#include "transport/transport.h"

#include <utility>

namespace krel::transport {

Transport::Transport(base::ContextPtr ctx, config::General cfg)
    : ctx_(std::move(ctx)), cfg_(std::move(cfg)), log_("Transport") {}

Transport New(base::ContextPtr ctx, config::General cfg) { return Transport(std::move(ctx), std::move(cfg)); }

}  // namespace krel::transport
