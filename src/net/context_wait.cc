/*
 * Lets a thread block in poll on a descriptor and still wake when a context ends. ContextEvent
 * registers a callback that writes to an eventfd, and WaitFd polls that eventfd beside the
 * caller's descriptor. A wake-up by the eventfd alone goes round the loop, where the context
 * itself is asked whether it is done.
 */
#include "net/context_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "util/poll_timeout.h"
#include "util/unique_fd.h"

namespace krel::net {

struct ContextEvent::Event {
  util::UniqueFd fd;

  void Signal() const {
    // The counter only has to be non-zero; a full counter (EAGAIN) is as
    // readable as a fresh one.
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd.Raw(), &one, sizeof one);
  }
};

std::unique_ptr<ContextEvent> ContextEvent::Watch(const base::ContextPtr& ctx) {
  util::UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd.Valid()) return nullptr;
  auto event = std::make_shared<Event>();
  event->fd = std::move(fd);
  return std::unique_ptr<ContextEvent>(new ContextEvent(ctx, std::move(event)));
}

ContextEvent::ContextEvent(base::ContextPtr ctx, std::shared_ptr<Event> event)
    : ctx_(std::move(ctx)), event_(std::move(event)) {
  callback_ = ctx_->OnDone([event = event_] { event->Signal(); });
}

ContextEvent::~ContextEvent() { ctx_->RemoveCallback(callback_); }

int ContextEvent::Fd() const { return event_->fd.Raw(); }

void ContextEvent::Signal() const { event_->Signal(); }

base::Result<FdWait> WaitFd(const base::ContextPtr& ctx, int fd, short events, base::Clock::time_point deadline) {
  std::unique_ptr<ContextEvent> event;
  // The event lives for this one wait; its destructor takes the callback off ctx again.
  return WaitFd(ctx, fd, events, deadline, event);
}

base::Result<FdWait> WaitFd(const base::ContextPtr& ctx, int fd, short events, base::Clock::time_point deadline,
                            std::unique_ptr<ContextEvent>& event) {
  if (!ctx) event.reset();
  if (ctx) {
    if (ctx->Done()) return FdWait::kContextDone;
    if (!event || event->Ctx() != ctx) {
      event.reset();  // first removes its callback from the context it watched
      event = ContextEvent::Watch(ctx);
    }
    if (!event) return base::Fail(base::Errorf("eventfd: {}", std::strerror(errno)));
  }
  for (;;) {
    // Asked before the deadline, so an ended context wins when both have passed. A deadline
    // already over returns without polling, even if fd is ready.
    if (ctx && ctx->Done()) return FdWait::kContextDone;
    const base::Clock::time_point now = base::Clock::now();
    if (now >= deadline) return FdWait::kDeadline;
    pollfd fds[2] = {{fd, events, 0}, {event ? event->Fd() : -1, POLLIN, 0}};
    const int n = ::poll(fds, event ? 2 : 1, util::PollMilliseconds(now, deadline));
    if (n < 0 && errno != EINTR) return base::Fail(base::Errorf("poll: {}", std::strerror(errno)));
    // Errors and hang-ups count as ready too, since poll reports them unasked, so kReady does not
    // promise that the requested events are set.
    if (n > 0 && fds[0].revents != 0) return FdWait::kReady;
  }
}

}  // namespace krel::net
