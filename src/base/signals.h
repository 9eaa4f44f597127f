#pragma once

#include <signal.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace krel::base {

// Blocks SIGHUP, SIGINT and SIGTERM in the calling thread, and so in every
// thread it starts afterwards, leaving them to a StopSignalWatch; ignores
// SIGPIPE, so that writing to a peer that has gone fails with EPIPE instead of
// ending the process. The first thing main does, before any thread exists.
void BlockStopSignals();

// Takes the stop signals on a thread of its own, through a signalfd. The first
// one calls `on_first`; each later one has its default effect (the process
// ends), unless a caller waits for it with ExpectNext and WaitNext. The thread
// is joined by the destructor, which gives the signals back to the calling
// thread with their default effect.
class StopSignalWatch {
 public:
  explicit StopSignalWatch(std::function<void(int)> on_first);
  ~StopSignalWatch();
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;

  // From now on the next signal, first or not, goes to WaitNext instead of
  // ending the process. Called before announcing the wait, so that a signal
  // sent right after the announcement is not lost.
  void ExpectNext();
  // Blocks until the expected signal has arrived; its number.
  int WaitNext();

 private:
  void Watch(const std::stop_token& stop);
  // The watch where no signalfd can be had: sigtimedwait in short slices.
  void WatchInSlices(const std::stop_token& stop, const sigset_t& set);
  void Deliver(int signo);

  std::function<void(int)> on_first_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool first_seen_ = false;
  bool expecting_ = false;
  int caught_ = 0;
  // Readable once the watch is to end, so that it ends without waiting out
  // a time-out.
  int wake_fd_ = -1;
  // Last: the thread starts once everything it touches exists.
  std::jthread thread_;
};

}  // namespace krel::base
