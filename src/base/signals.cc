#include "base/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace krel::base {
namespace {

int g_signal_pipe[2] = {-1, -1};

extern "C" void OnSignal(int signo) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

// The signal handler only writes the signal number into a pipe; a dispatcher
// thread reads it and calls the subscribers outside of signal context.
class Hub {
 public:
  static Hub& Instance() {
    // Leaked on purpose: the dispatcher runs until the process ends.
    static Hub* hub = new Hub();
    return *hub;
  }

  std::uint64_t Subscribe(std::set<int> signals, std::function<void(int)> callback, bool once) {
    std::lock_guard lock(mu_);
    std::uint64_t id = next_id_++;
    for (int s : signals) {
      if (counts_[s]++ == 0) Install(s);
    }
    subscribers_.emplace(id, Subscriber{std::move(signals), std::move(callback), once});
    return id;
  }

  void Unsubscribe(std::uint64_t id) {
    std::lock_guard lock(mu_);
    RemoveLocked(id);
  }

 private:
  struct Subscriber {
    std::set<int> signals;
    std::function<void(int)> callback;
    bool once;
  };

  void RemoveLocked(std::uint64_t id) {
    auto it = subscribers_.find(id);
    if (it == subscribers_.end()) return;
    for (int s : it->second.signals) {
      if (--counts_[s] == 0) std::signal(s, SIG_DFL);
    }
    subscribers_.erase(it);
  }

  Hub() {
    if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    ::fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK);
    std::thread([this] { Dispatch(); }).detach();
  }

  static void Install(int signo) {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(signo, &sa, nullptr);
  }

  void Dispatch() {
    for (;;) {
      unsigned char byte = 0;
      ssize_t n = ::read(g_signal_pipe[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      int signo = byte;
      std::vector<std::function<void(int)>> targets;
      {
        std::lock_guard lock(mu_);
        std::vector<std::uint64_t> finished;
        for (auto& [id, sub] : subscribers_) {
          if (!sub.signals.contains(signo)) continue;
          targets.push_back(sub.callback);
          if (sub.once) finished.push_back(id);
        }
        for (std::uint64_t id : finished) RemoveLocked(id);
      }
      for (auto& fn : targets) fn(signo);
    }
  }

  std::mutex mu_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Subscriber> subscribers_;
  std::map<int, int> counts_;
};

}  // namespace

SignalSubscription::SignalSubscription(std::initializer_list<int> signals,
                                       std::function<void(int)> callback, Mode mode)
    : id_(Hub::Instance().Subscribe(std::set<int>(signals), std::move(callback),
                                    mode == Mode::kFirstOnly)) {}

SignalSubscription::~SignalSubscription() { Stop(); }

void SignalSubscription::Stop() { Hub::Instance().Unsubscribe(id_); }

struct StopSignalWaiter::State {
  std::mutex mu;
  std::condition_variable cv;
  int signo = 0;
};

StopSignalWaiter::StopSignalWaiter()
    : state_(std::make_shared<State>()),
      subscription_(kStopSignals, [state = state_](int signo) {
        std::lock_guard lock(state->mu);
        if (state->signo == 0) state->signo = signo;
        state->cv.notify_all();
      }) {}

int StopSignalWaiter::Wait() {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->signo != 0; });
  return state_->signo;
}

}  // namespace krel::base
