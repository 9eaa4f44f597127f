#include "base/signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>

namespace krel::base {
namespace {

// Where no signalfd can be had: how long one wait for a signal lasts before
// the thread looks at its stop request again.
constexpr std::chrono::milliseconds kSignalPollInterval{100};

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The default effect of a stop signal is to end the process; letting it
// through on this thread gives it that effect.
void TakeDefaultEffect(int signo) {
  ::signal(signo, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signo);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(signo);
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

StopSignalWatch::StopSignalWatch(std::function<void(int)> on_first)
    : on_first_(std::move(on_first)),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      thread_([this](const std::stop_token& stop) { Watch(stop); }) {}

StopSignalWatch::~StopSignalWatch() {
  thread_.request_stop();
  thread_.join();
  if (wake_fd_ >= 0) ::close(wake_fd_);
  sigset_t set = StopSignals();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void StopSignalWatch::Watch(const std::stop_token& stop) {
  const sigset_t set = StopSignals();
  // Should the caller have skipped BlockStopSignals, this thread at least
  // takes what is sent to it.
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const int signals = wake_fd_ >= 0 ? ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK) : -1;
  if (signals < 0) {
    WatchInSlices(stop, set);
    return;
  }
  // The watch ends at once when asked to: the process's exit waits for it.
  std::stop_callback wake(stop, [this] {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  });
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0 || fds[0].revents == 0) continue;
    signalfd_siginfo info{};
    if (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      Deliver(static_cast<int>(info.ssi_signo));
    }
  }
  ::close(signals);
}

void StopSignalWatch::WatchInSlices(const std::stop_token& stop, const sigset_t& set) {
  const auto slice_ns = std::chrono::nanoseconds(kSignalPollInterval).count();
  const timespec slice{0, static_cast<long>(slice_ns)};
  while (!stop.stop_requested()) {
    int signo = ::sigtimedwait(&set, nullptr, &slice);
    if (signo > 0) Deliver(signo);
  }
}

void StopSignalWatch::Deliver(int signo) {
  bool first = false;
  {
    std::lock_guard lock(mu_);
    first = !first_seen_;
    first_seen_ = true;
    if (expecting_) {
      expecting_ = false;
      caught_ = signo;
      cv_.notify_all();
    } else if (!first) {
      TakeDefaultEffect(signo);
      return;
    }
  }
  if (first && on_first_) on_first_(signo);
}

void StopSignalWatch::ExpectNext() {
  std::lock_guard lock(mu_);
  expecting_ = true;
  caught_ = 0;
}

int StopSignalWatch::WaitNext() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return caught_ != 0; });
  return caught_;
}

}  // namespace krel::base
