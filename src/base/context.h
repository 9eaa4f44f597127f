#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/error.h"

namespace krel::base {

using Clock = std::chrono::steady_clock;

// The errors a context ends with. Made once; compare with Error::Is.
const Error& ErrCanceled();          // "context canceled"
const Error& ErrDeadlineExceeded();  // "context deadline exceeded"

class Context;
using ContextPtr = std::shared_ptr<Context>;
using CancelFunc = std::function<void()>;

// A node of the cancellation tree. Every operation that waits on the network,
// a queue or a timer takes one and stops waiting when it ends. A context ends
// once: when its cancel function is called, its deadline passes or its parent
// ends, whichever is first; the error of that first cause stays.
class Context : public std::enable_shared_from_this<Context> {
 public:
  using CallbackId = std::uint64_t;

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  bool Done() const { return done_.load(std::memory_order_acquire); }
  // No error while live; ErrCanceled or ErrDeadlineExceeded once ended.
  Error Err() const;
  std::optional<Clock::time_point> Deadline() const { return deadline_; }

  // Blocks until the context ends.
  void Wait() const;
  // Blocks until the context ends or `d` has passed; true when it ended.
  bool WaitFor(Clock::duration d) const;
  // Sleeps for `d` unless the context ends first; true when the whole time passed.
  bool SleepFor(Clock::duration d) const { return !WaitFor(d); }

  // Runs `fn` once when the context ends (at once, on this thread, if it has
  // ended already). The callback runs on the cancelling thread, so it must be
  // short and must own what it touches: it may run after RemoveCallback.
  CallbackId OnDone(std::function<void()> fn);
  void RemoveCallback(CallbackId id);

 private:
  friend ContextPtr Background();
  friend std::pair<ContextPtr, CancelFunc> WithCancel(const ContextPtr& parent);
  friend std::pair<ContextPtr, CancelFunc> WithDeadline(const ContextPtr& parent,
                                                        Clock::time_point deadline);
  friend class DeadlineTimer;

  Context() = default;
  void Cancel(const Error& cause);
  static std::pair<ContextPtr, CancelFunc> MakeChild(const ContextPtr& parent,
                                                     std::optional<Clock::time_point> deadline);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::atomic<bool> done_{false};
  Error err_;
  std::optional<Clock::time_point> deadline_;
  std::map<CallbackId, std::function<void()>> callbacks_;
  CallbackId next_callback_id_ = 1;
  // Where this context is registered with its parent, so that it can leave
  // the parent's list when it ends first (a long-lived root would otherwise
  // collect every child it ever had).
  std::weak_ptr<Context> parent_;
  CallbackId parent_callback_ = 0;
};

// The root of a tree: never ends.
ContextPtr Background();
std::pair<ContextPtr, CancelFunc> WithCancel(const ContextPtr& parent);
std::pair<ContextPtr, CancelFunc> WithTimeout(const ContextPtr& parent, Clock::duration timeout);
std::pair<ContextPtr, CancelFunc> WithDeadline(const ContextPtr& parent, Clock::time_point deadline);

}  // namespace krel::base
