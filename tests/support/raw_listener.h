#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace krel::testing {

// What a RawListener sends after its reply: `chunk`, again and again,
// `pause` apart, until the client goes away or the listener stops. A reply
// whose body never ends.
struct EndlessTail {
  std::string chunk;
  std::chrono::milliseconds pause{0};
};

// A bare TCP server on a free port of 127.0.0.1 that keeps the bytes clients
// send exactly as they came, where an HTTP library would parse (and tidy) them.
// With a reply it answers each whole request (head and Content-Length body)
// with those bytes, and the tail if there is one, and closes the connection;
// without one it reads and never answers, like a peer that hangs (for an
// https client: in the middle of the TLS handshake). Connections are served
// one after the other.
class RawListener {
 public:
  // Speaks a protocol of the test's own: it is handed the bytes of the
  // connection that are not answered yet, takes from them what it answers and
  // returns the reply; nothing returned, nothing sent (yet).
  using Responder = std::function<std::string(std::string& unanswered)>;

  explicit RawListener(std::string reply = {}, EndlessTail tail = {});
  // Answers with `responder` instead of a fixed reply, for as long as the
  // client keeps the connection.
  explicit RawListener(Responder responder);
  // Also sends what `stream` returns after each answer, again and again,
  // until it returns nothing (then waits for the client again) or the client
  // goes away: a reply that goes on while the client never asks.
  using Streamer = std::function<std::string()>;
  RawListener(Responder responder, Streamer stream);
  ~RawListener();
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;

  int Port() const { return port_; }
  std::string URL(std::string_view scheme, std::string_view path = "/") const;

  // Everything received so far, over all connections.
  std::string Received() const;
  // Waits until `count` connections were accepted; false when `limit` passed
  // first. For synchronising with a client, not for timing.
  bool WaitForConnections(int count, std::chrono::milliseconds limit) const;

 private:
  void Serve();
  void Talk(int fd);
  // Writes all of `bytes` to the client; false when the client went away or
  // the listener is stopping.
  bool SendAll(int fd, std::string_view bytes) const;
  // Waits `d` unless the listener is stopping; false when it is.
  bool Pause(std::chrono::milliseconds d) const;

  // Binds the listening socket and starts serving.
  void Listen();

  std::string reply_;
  EndlessTail tail_;
  Responder responder_;
  Streamer stream_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;  // an eventfd that ends the serving thread
  int port_ = 0;
  std::jthread thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::string received_;
  int connections_ = 0;
};

}  // namespace krel::testing
