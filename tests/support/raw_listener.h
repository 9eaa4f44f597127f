#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace krel::testing {

// A bare TCP server on a free port of 127.0.0.1 that keeps the bytes clients
// send exactly as they came, where an HTTP library would parse (and tidy) them.
// With a reply it answers each whole request (head and Content-Length body)
// with those bytes and closes the connection; without one it reads and never answers, like a peer that hangs
// (for an https client: in the middle of the TLS handshake).
class RawListener {
 public:
  explicit RawListener(std::string reply = {});
  ~RawListener();
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;

  int port() const { return port_; }
  std::string URL(std::string_view scheme, std::string_view path = "/") const;

  // Everything received so far, over all connections.
  std::string Received() const;
  // Waits until `count` connections were accepted; false when `limit` passed
  // first. For synchronising with a client, not for timing.
  bool WaitForConnections(int count, std::chrono::milliseconds limit) const;

 private:
  void Serve();
  void Talk(int fd);

  std::string reply_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;  // an eventfd that ends the serving thread
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::string received_;
  int connections_ = 0;
};

}  // namespace krel::testing
