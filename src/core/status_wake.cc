/*
 * Ties a context to a file descriptor: Watch builds the event that Fd and Signal pass straight
 * through to, and when none can be built it returns the system's reason instead.
 */
#include "core/status_wake.h"

#include <cerrno>

#include "core/status_socket.h"

namespace krel::core {

base::Result<std::unique_ptr<ContextWake>> ContextWake::Watch(const base::ContextPtr& ctx, const char* op,
                                                              const std::string& path) {
  auto event = util::ContextEvent::Watch(ctx);
  if (!event) return base::Fail(base::Error::New(SysError(op, path, "eventfd", errno)));
  return std::unique_ptr<ContextWake>(new ContextWake(std::move(event)));
}

int ContextWake::Fd() const { return event_->Fd(); }

void ContextWake::Signal() const { event_->Signal(); }

}  // namespace krel::core
