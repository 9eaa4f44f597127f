#include "status/wake.h"

#include <cerrno>

#include "status/socket.h"

namespace krel::status {

base::Result<std::unique_ptr<ContextWake>> ContextWake::Watch(const base::ContextPtr& ctx, const char* op,
                                                              const std::string& path) {
  auto event = net::ContextEvent::Watch(ctx);
  if (!event) return base::Fail(base::Error::New(SysError(op, path, "eventfd", errno)));
  return std::unique_ptr<ContextWake>(new ContextWake(std::move(event)));
}

int ContextWake::Fd() const { return event_->Fd(); }

void ContextWake::Signal() const { event_->Signal(); }

}  // namespace krel::status
