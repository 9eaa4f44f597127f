#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

namespace krel::base {

// A subscription to process signals. While at least one subscription holds a
// signal, the signal no longer ends the process: it is handed to every
// subscriber's callback, on a dispatcher thread of its own. When the last
// subscriber of a signal lets go, the signal gets its default action again.
// Callbacks must own what they touch: one may still run just after the
// subscription has ended.
class SignalSubscription {
 public:
  enum class Mode { kEvery, kFirstOnly };
  // With kFirstOnly the subscription ends by itself before its callback sees
  // the first signal, so a second one already has the default action.
  SignalSubscription(std::initializer_list<int> signals, std::function<void(int)> callback,
                     Mode mode = Mode::kEvery);
  ~SignalSubscription();
  SignalSubscription(const SignalSubscription&) = delete;
  SignalSubscription& operator=(const SignalSubscription&) = delete;

  // Ends the subscription; safe to call more than once and from a callback.
  void Stop();

 private:
  std::uint64_t id_;
};

// The stop signals of the tool: SIGHUP, SIGINT and SIGTERM.
inline constexpr std::initializer_list<int> kStopSignals = {1, 2, 15};

// Catches the first of kStopSignals from its construction on; Wait blocks
// until it has arrived. Subscribing before announcing the wait means a signal
// sent right after the announcement is not lost.
class StopSignalWaiter {
 public:
  StopSignalWaiter();
  // The number of the signal that arrived.
  int Wait();

 private:
  struct State;
  std::shared_ptr<State> state_;
  SignalSubscription subscription_;
};

}  // namespace krel::base
