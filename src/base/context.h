#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <tuple>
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
class CancelScope;

// A node of the cancellation tree, built on std::stop_source. Every operation
// that waits on the network, a queue or a timer takes one and stops waiting
// when it ends. A context ends once: when it is cancelled, its deadline passes
// or its parent ends, whichever is first; the error of that first cause stays.
class Context {
 public:
  using CallbackId = std::uint64_t;

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  bool Done() const { return source_.stop_requested(); }
  // No error while live; ErrCanceled or ErrDeadlineExceeded once ended.
  Error Err() const;
  std::optional<Clock::time_point> Deadline() const { return deadline_; }
  // For code that waits with the standard library (condition_variable_any,
  // std::jthread, std::stop_callback).
  std::stop_token Token() const { return source_.get_token(); }

  // Blocks until the context ends.
  void Wait() const;
  // Blocks until the context ends or `d` has passed; true when it ended.
  bool WaitFor(Clock::duration d) const;
  // Sleeps for `d` unless the context ends first; true when the whole time passed.
  bool SleepFor(Clock::duration d) const { return !WaitFor(d); }

  // Runs `fn` once when the context ends (at once, on this thread, if it has
  // ended already), on the thread that ends it, so it must be short. Once
  // RemoveCallback has returned, `fn` is not running and never will.
  CallbackId OnDone(std::function<void()> fn);
  void RemoveCallback(CallbackId id);

 private:
  friend ContextPtr Background();
  friend CancelScope MakeChild(const ContextPtr& parent, std::optional<Clock::time_point> deadline);
  friend class DeadlineTimer;

  Context() = default;
  void Cancel(const Error& cause);

  using Callback = std::stop_callback<std::function<void()>>;

  std::stop_source source_;
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  Error err_;  // set before the stop is requested, under mu_
  std::optional<Clock::time_point> deadline_;
  std::map<CallbackId, std::unique_ptr<Callback>> callbacks_;
  CallbackId next_callback_id_ = 1;
  // Keeps the parent alive for the error it ended with.
  ContextPtr parent_;
  // The child's registration with its parent. Declared last, so it is the
  // first member destroyed: the callback, which touches this object, can no
  // longer run once the rest goes.
  std::optional<Callback> parent_link_;
};

// A child context and the means to end it. The scope cancels the context when
// it goes, so that whatever was started under it stops with the code that
// started it; Release hands both out for a context that must outlive the
// scope. Structured bindings give the context and the cancel function while
// the scope stays alive: `auto [ctx, cancel] = WithCancel(parent);`.
class [[nodiscard]] CancelScope {
 public:
  CancelScope(ContextPtr ctx, CancelFunc cancel) : ctx_(std::move(ctx)), cancel_(std::move(cancel)) {}
  ~CancelScope() {
    if (cancel_) cancel_();
  }
  CancelScope(CancelScope&& other) noexcept = default;
  CancelScope& operator=(CancelScope&& other) noexcept {
    if (this != &other) {
      if (cancel_) cancel_();
      ctx_ = std::move(other.ctx_);
      cancel_ = std::move(other.cancel_);
    }
    return *this;
  }
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

  const ContextPtr& Ctx() const { return ctx_; }
  const CancelFunc& Cancel() const { return cancel_; }
  // The scope no longer cancels; the caller owns both.
  std::pair<ContextPtr, CancelFunc> Release() && { return {std::move(ctx_), std::move(cancel_)}; }

  template <std::size_t I>
  const auto& get() const {
    if constexpr (I == 0) {
      return ctx_;
    } else {
      return cancel_;
    }
  }

 private:
  ContextPtr ctx_;
  CancelFunc cancel_;
};

// The root of a tree: never ends.
ContextPtr Background();
CancelScope WithCancel(const ContextPtr& parent);
CancelScope WithTimeout(const ContextPtr& parent, Clock::duration timeout);
CancelScope WithDeadline(const ContextPtr& parent, Clock::time_point deadline);

}  // namespace krel::base

template <>
struct std::tuple_size<krel::base::CancelScope> : std::integral_constant<std::size_t, 2> {};
template <>
struct std::tuple_element<0, krel::base::CancelScope> {
  using type = const krel::base::ContextPtr;
};
template <>
struct std::tuple_element<1, krel::base::CancelScope> {
  using type = const krel::base::CancelFunc;
};
