#include "base/context.h"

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
  // Leaves the parent first: its callback must not run into a half-destroyed
  // child.
  parent_link_.reset();
}

Error Context::Err() const {
  if (!Done()) return {};
  std::lock_guard lock(mu_);
  return err_;
}

void Context::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, source_.get_token(), [] { return false; });
}

bool Context::WaitFor(Clock::duration d) const {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, source_.get_token(), d, [] { return false; });
  return Done();
}

Context::CallbackId Context::OnDone(std::function<void()> fn) {
  CallbackId id = 0;
  {
    std::lock_guard lock(mu_);
    id = next_callback_id_++;
  }
  // Made outside the lock: on an ended context it runs `fn` at once, here,
  // and `fn` may ask this context for its error.
  auto callback = std::make_unique<Callback>(source_.get_token(), std::move(fn));
  if (Done()) return 0;
  std::lock_guard lock(mu_);
  callbacks_.emplace(id, std::move(callback));
  return id;
}

void Context::RemoveCallback(CallbackId id) {
  if (id == 0) return;
  std::unique_ptr<Callback> callback;
  {
    std::lock_guard lock(mu_);
    auto it = callbacks_.find(id);
    if (it == callbacks_.end()) return;
    callback = std::move(it->second);
    callbacks_.erase(it);
  }
  // Destroyed outside the lock: it waits for a callback that is running on
  // another thread, and that callback may call back into this context.
}

void Context::Cancel(const Error& cause) {
  {
    std::lock_guard lock(mu_);
    if (Done() || err_) return;
    err_ = cause;
  }
  // Callbacks, children and waiters run on this thread, outside the lock.
  source_.request_stop();
}

ContextPtr Background() {
  static const ContextPtr background(new Context());
  return background;
}

CancelScope MakeChild(const ContextPtr& parent, std::optional<Clock::time_point> deadline) {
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
    child->parent_ = parent;
    Context* self = child.get();
    const Context* from = parent.get();
    // Registered before the deadline so that an ended parent wins the race and
    // its error is the one the child keeps.
    child->parent_link_.emplace(parent->Token(), [self, from] { self->Cancel(from->Err()); });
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
  return CancelScope(std::move(child), std::move(cancel));
}

CancelScope WithCancel(const ContextPtr& parent) { return MakeChild(parent, std::nullopt); }

CancelScope WithDeadline(const ContextPtr& parent, Clock::time_point deadline) {
  return MakeChild(parent, deadline);
}

CancelScope WithTimeout(const ContextPtr& parent, Clock::duration timeout) {
  return WithDeadline(parent, Clock::now() + timeout);
}

}  // namespace krel::base
