#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.h"

namespace krel::base {

// A queue between tasks. With capacity 0 every Send waits until a receiver has
// taken the value; with capacity N a Send waits only while N values are queued.
// A Chan is a handle: copies share one queue, as producer and consumer do.
// Only the producer closes it; values queued before Close can still be received.
template <typename T>
class Chan {
 public:
  explicit Chan(std::size_t capacity = 0) : state_(std::make_shared<State>(capacity)) {}

  // Hands `value` on. False, and the value is dropped, when `ctx` ends or the
  // queue is closed before the value was taken (capacity 0) or queued.
  bool Send(T value, const ContextPtr& ctx = nullptr) const {
    Waker waker(state_, ctx);
    std::unique_lock lock(state_->mu);
    if (state_->capacity > 0) {
      state_->cv.wait(lock, [&] {
        return state_->closed || Ended(ctx) || state_->buffer.size() < state_->capacity;
      });
      if (state_->closed || Ended(ctx)) return false;
      state_->buffer.push_back(std::move(value));
      state_->cv.notify_all();
      return true;
    }
    if (state_->closed || Ended(ctx)) return false;
    auto slot = std::make_shared<Slot>(std::move(value));
    state_->handoff.push_back(slot);
    state_->cv.notify_all();
    state_->cv.wait(lock, [&] { return slot->taken || state_->closed || Ended(ctx); });
    if (slot->taken) return true;
    std::erase(state_->handoff, slot);
    return false;
  }

  // The next value; none when the queue is closed and empty, or when `ctx`
  // ends while nothing is there to take.
  std::optional<T> Recv(const ContextPtr& ctx = nullptr) const {
    Waker waker(state_, ctx);
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return HasValue() || state_->closed || Ended(ctx); });
    if (!HasValue()) return std::nullopt;
    std::optional<T> out;
    if (state_->capacity > 0) {
      out.emplace(std::move(state_->buffer.front()));
      state_->buffer.pop_front();
    } else {
      std::shared_ptr<Slot> slot = std::move(state_->handoff.front());
      state_->handoff.pop_front();
      out.emplace(std::move(slot->value));
      slot->taken = true;
    }
    state_->cv.notify_all();
    return out;
  }

  void Close() const {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    state_->cv.notify_all();
  }

  bool Closed() const {
    std::lock_guard lock(state_->mu);
    return state_->closed;
  }

  // Values queued and not yet taken.
  std::size_t Size() const {
    std::lock_guard lock(state_->mu);
    return state_->capacity > 0 ? state_->buffer.size() : state_->handoff.size();
  }

 private:
  struct Slot {
    explicit Slot(T v) : value(std::move(v)) {}
    T value;
    bool taken = false;
  };
  struct State {
    explicit State(std::size_t cap) : capacity(cap) {}
    const std::size_t capacity;
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> buffer;
    std::deque<std::shared_ptr<Slot>> handoff;
    bool closed = false;
  };

  // Wakes the waiters of a queue when a context ends; the callback keeps the
  // queue's state alive because it may run after the wait has returned.
  class Waker {
   public:
    Waker(const std::shared_ptr<State>& state, const ContextPtr& ctx) : ctx_(ctx) {
      if (!ctx_) return;
      id_ = ctx_->OnDone([state] {
        std::lock_guard lock(state->mu);
        state->cv.notify_all();
      });
    }
    ~Waker() {
      if (ctx_) ctx_->RemoveCallback(id_);
    }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

   private:
    ContextPtr ctx_;
    Context::CallbackId id_ = 0;
  };

  static bool Ended(const ContextPtr& ctx) { return ctx && ctx->Done(); }
  bool HasValue() const {
    return state_->capacity > 0 ? !state_->buffer.empty() : !state_->handoff.empty();
  }

  std::shared_ptr<State> state_;
};

}  // namespace krel::base
