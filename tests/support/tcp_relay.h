#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace krel::testing {

// A loopback TCP relay in front of a server, for cutting a connection at a
// chosen point: after `cut_after` bytes have gone from the server to the
// client, both sides of that connection are closed. Connections before the
// cut are relayed unchanged. Stopped and joined by the destructor.
class TcpRelay {
 public:
  TcpRelay(std::uint16_t target_port, std::uint64_t cut_after);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  std::uint16_t Port() const { return port_; }
  bool Cut() const { return cut_.load(); }
  int Connections() const { return connections_.load(); }

 private:
  void Run();
  void Relay(int client);

  std::uint16_t target_port_;
  std::uint64_t cut_after_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> cut_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace krel::testing
