/*
 * Ties a callback on the context to this object's lifetime: registered on construction, withdrawn
 * on destruction, both skipped without a context.
 */
#include "provider/shutdown_on_done.h"

#include <sys/socket.h>

#include <utility>

namespace krel::provider {

ShutdownOnDone::ShutdownOnDone(base::ContextPtr ctx, int fd) : ctx_(std::move(ctx)) {
  if (ctx_) callback_ = ctx_->OnDone([fd] { ::shutdown(fd, SHUT_RD); });
}

ShutdownOnDone::~ShutdownOnDone() {
  if (ctx_) ctx_->RemoveCallback(callback_);
}

}  // namespace krel::provider
