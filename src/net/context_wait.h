#pragma once

#include <memory>

#include "base/context.h"
#include "base/error.h"

namespace krel::net {

// An eventfd that turns readable when a context ends or Signal() is called.
// A poll(2) that has it beside its sockets ends with the context at once, so
// no wait has to wake on a timer to look at the context.
class ContextEvent {
 public:
  // Null when eventfd(2) failed; errno tells why.
  static std::unique_ptr<ContextEvent> Watch(const base::ContextPtr& ctx);
  ~ContextEvent();
  ContextEvent(const ContextEvent&) = delete;
  ContextEvent& operator=(const ContextEvent&) = delete;

  int Fd() const;
  // The context it watches.
  const base::ContextPtr& Ctx() const { return ctx_; }
  void Signal() const;

 private:
  // Shared with the context's callback, which may still run after
  // RemoveCallback, so the descriptor lives as long as either needs it.
  struct Event;
  ContextEvent(base::ContextPtr ctx, std::shared_ptr<Event> event);

  base::ContextPtr ctx_;
  std::shared_ptr<Event> event_;
  base::Context::CallbackId callback_ = 0;
};

// How a wait for a descriptor ended.
enum class FdWait { kReady, kContextDone, kDeadline };

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), `ctx` ends or
// `deadline` passes: one poll(2) on the descriptor and the context's event,
// whose only time-out is the deadline. A null `ctx` never ends.
base::Result<FdWait> WaitFd(const base::ContextPtr& ctx, int fd, short events, base::Clock::time_point deadline);
// The same, with the context's event kept in `event` for the next wait: a
// caller that waits many times under one context (a read of many messages)
// makes one eventfd, not one for every wait. An event of another context is
// replaced.
base::Result<FdWait> WaitFd(const base::ContextPtr& ctx, int fd, short events, base::Clock::time_point deadline,
                            std::unique_ptr<ContextEvent>& event);

}  // namespace krel::net
