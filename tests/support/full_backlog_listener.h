#pragma once

#include <cstdint>
#include <string>

namespace krel::testing {

// A port on a loopback address whose accept queue is full: it listens with a
// backlog of none and holds one connection it never accepts, so Linux drops
// the SYN of every further connect, which then waits for an answer that never
// comes. The sockets are closed when the object goes.
class FullBacklogListener {
 public:
  // On 127.0.0.1 or ::1, on a free port or on `port` (for a name whose
  // other address has a live server on that port).
  explicit FullBacklogListener(const std::string& ip = "127.0.0.1", std::uint16_t port = 0);
  ~FullBacklogListener();
  FullBacklogListener(const FullBacklogListener&) = delete;
  FullBacklogListener& operator=(const FullBacklogListener&) = delete;

  std::uint16_t Port() const { return port_; }
  // Some connect to the port is waiting for the server's answer (a socket of
  // this network namespace in SYN-SENT towards it).
  bool ConnectWaiting() const;

 private:
  bool ipv6_ = false;
  int listen_fd_ = -1;
  int filler_fd_ = -1;  // the connection that fills the queue
  std::uint16_t port_ = 0;
};

}  // namespace krel::testing
