#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace krel::testing {

// A loopback TCP relay in front of a server, for breaking a connection at a
// chosen point: once `limit` bytes have gone from the server to the client,
// the connection is either cut (both sides closed: the server went away),
// stalled (kept open, nothing more passed on: the server went silent) or held
// (nothing more passed on until the server closes its side, which then closes
// the client's: a server stopped or killed while the client waits). A stalled
// or held connection still takes what the client sends, without passing it
// on, and ends when the client closes it. Stopped and joined by the destructor.
class TcpRelay {
 public:
  enum class Mode { kCut, kStall, kHold };
  TcpRelay(std::uint16_t target_port, std::uint64_t limit, Mode mode = Mode::kCut);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  std::uint16_t Port() const { return port_; }
  // The limit was reached: the connection was cut or stalled.
  bool Cut() const { return cut_.load(); }
  bool Stalled() const { return cut_.load(); }
  int Connections() const { return connections_.load(); }
  // Connections that have ended (either side closed, or cut).
  int Finished() const { return finished_.load(); }
  // Everything the clients sent, over all connections, as it came; also what
  // arrived after a stall.
  std::string ClientBytes() const;

 private:
  void Run();
  void Relay(int client);

  std::uint16_t target_port_;
  std::uint64_t limit_;
  Mode mode_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> cut_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> finished_{0};
  mutable std::mutex mu_;
  std::string client_bytes_;
  // Last: the thread starts once everything it touches exists.
  std::jthread thread_;
};

}  // namespace krel::testing
