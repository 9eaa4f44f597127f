#include "status/wake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "status/socket.h"

namespace krel::status {

struct ContextWake::Event {
  StatusFd fd;

  void Signal() const {
    // The counter only has to be non-zero; a full counter (EAGAIN) is as
    // readable as a fresh one.
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd.Raw(), &one, sizeof one);
  }
};

base::Result<std::unique_ptr<ContextWake>> ContextWake::Watch(const base::ContextPtr& ctx, const char* op,
                                                              const std::string& path) {
  StatusFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd.Valid()) return base::Fail(base::Error::New(SysError(op, path, "eventfd", errno)));
  auto event = std::make_shared<Event>();
  event->fd = std::move(fd);
  return std::unique_ptr<ContextWake>(new ContextWake(ctx, std::move(event)));
}

ContextWake::ContextWake(base::ContextPtr ctx, std::shared_ptr<Event> event)
    : ctx_(std::move(ctx)), event_(std::move(event)) {
  callback_ = ctx_->OnDone([event = event_] { event->Signal(); });
}

ContextWake::~ContextWake() { ctx_->RemoveCallback(callback_); }

int ContextWake::Fd() const { return event_->fd.Raw(); }

void ContextWake::Signal() const { event_->Signal(); }

}  // namespace krel::status
