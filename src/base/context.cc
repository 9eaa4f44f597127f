#include "base/context.h"

#include <vector>

#include "base/deadline_timer.h"

namespace krel::base {

const Error& ErrCanceled() {
  static const Error err = Error::New("context canceled");
  return err;
}

const Error& ErrDeadlineExceeded() {
  static const Error err = Error::New("context deadline exceeded");
  return err;
}

Context::~Context() {
  if (auto parent = parent_.lock()) parent->RemoveCallback(parent_callback_);
}

Error Context::Err() const {
  if (!Done()) return {};
  std::lock_guard lock(mu_);
  return err_;
}

void Context::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return Done(); });
}

bool Context::WaitFor(Clock::duration d) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [this] { return Done(); });
}

Context::CallbackId Context::OnDone(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!Done()) {
      CallbackId id = next_callback_id_++;
      callbacks_.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Context::RemoveCallback(CallbackId id) {
  if (id == 0) return;
  std::lock_guard lock(mu_);
  callbacks_.erase(id);
}

void Context::Cancel(const Error& cause) {
  std::map<CallbackId, std::function<void()>> callbacks;
  std::shared_ptr<Context> parent;
  CallbackId parent_callback = 0;
  {
    std::lock_guard lock(mu_);
    if (Done()) return;
    err_ = cause;
    done_.store(true, std::memory_order_release);
    callbacks.swap(callbacks_);
    parent = parent_.lock();
    parent_callback = parent_callback_;
    parent_.reset();
  }
  cv_.notify_all();
  // Children and waiters hear of it outside the lock so that they may call
  // back into this context.
  for (auto& [id, fn] : callbacks) fn();
  if (parent) parent->RemoveCallback(parent_callback);
}

ContextPtr Background() {
  static const ContextPtr background(new Context());
  return background;
}

std::pair<ContextPtr, CancelFunc> Context::MakeChild(const ContextPtr& parent,
                                                     std::optional<Clock::time_point> deadline) {
  ContextPtr child(new Context());
  // A parent that ends earlier ends the child too; only an earlier deadline of
  // the child's own needs the timer.
  bool own_deadline = deadline.has_value();
  if (parent && parent->deadline_ && (!deadline || *parent->deadline_ <= *deadline)) {
    deadline = parent->deadline_;
    own_deadline = false;
  }
  child->deadline_ = deadline;

  if (parent) {
    std::weak_ptr<Context> weak_child = child;
    // Registered before the deadline so that an ended parent wins the race and
    // its error is the one the child keeps.
    CallbackId id = parent->OnDone([weak_child, parent_ptr = std::weak_ptr<Context>(parent)] {
      auto c = weak_child.lock();
      auto p = parent_ptr.lock();
      if (c) c->Cancel(p ? p->Err() : ErrCanceled());
    });
    std::lock_guard lock(child->mu_);
    if (id != 0 && !child->Done()) {
      child->parent_ = parent;
      child->parent_callback_ = id;
    }
  }
  if (own_deadline && !child->Done()) {
    if (Clock::now() >= *deadline) {
      child->Cancel(ErrDeadlineExceeded());
    } else {
      DeadlineTimer::Instance().Schedule(child, *deadline);
    }
  }
  std::weak_ptr<Context> weak_child = child;
  CancelFunc cancel = [weak_child] {
    if (auto c = weak_child.lock()) c->Cancel(ErrCanceled());
  };
  return {child, cancel};
}

std::pair<ContextPtr, CancelFunc> WithCancel(const ContextPtr& parent) {
  return Context::MakeChild(parent, std::nullopt);
}

std::pair<ContextPtr, CancelFunc> WithDeadline(const ContextPtr& parent, Clock::time_point deadline) {
  return Context::MakeChild(parent, deadline);
}

std::pair<ContextPtr, CancelFunc> WithTimeout(const ContextPtr& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

}  // namespace krel::base
