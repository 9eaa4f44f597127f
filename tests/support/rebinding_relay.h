#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "util/unique_fd.h"

namespace krel::testing {

// A loopback relay for plain LDAP that keeps the client's connection across
// a restart of the server behind it, the way a load balancer or a proxy
// with connection reuse does. It passes one client's messages on whole;
// the `hold_at`-th search request (counting from 1) it holds back until
// Release(). Then it connects to the server anew, sends the client's bind
// request again (its answer is not passed on) and the held request after
// it, and relays as before: the server sees the client's paging cookie on a
// connection that never made it. Stopped and joined by the destructor.
class RebindingRelay {
 public:
  RebindingRelay(std::uint16_t target_port, int hold_at);
  ~RebindingRelay();
  RebindingRelay(const RebindingRelay&) = delete;
  RebindingRelay& operator=(const RebindingRelay&) = delete;

  std::uint16_t Port() const { return port_; }
  // The search request to hold has arrived and waits.
  bool Holding() const { return holding_.load(); }
  void Release() { released_.store(true); }
  // The held request went to the server on the new connection.
  bool Rebound() const { return rebound_.load(); }
  // What went wrong in the relay, if anything.
  std::string Problem() const;

 private:
  void Run(std::stop_token stop);
  void Relay(int client, std::stop_token stop);
  // Client bytes: passes whole messages on, holds the one asked for.
  bool FromClient(int client, int upstream);
  bool Rebind(int& upstream, std::stop_token stop);

  std::uint16_t target_port_;
  int hold_at_;
  util::UniqueFd listen_fd_;
  std::uint16_t port_ = 0;
  std::string pending_;       // client bytes not yet passed on
  std::string bind_request_;  // the client's first message
  std::string held_;
  int searches_ = 0;
  std::atomic<bool> holding_{false};
  std::atomic<bool> released_{false};
  std::atomic<bool> rebound_{false};
  mutable std::atomic<bool> failed_{false};
  std::string problem_;  // written before failed_ is set
  // Last: the thread starts once everything it touches exists.
  std::jthread thread_;
};

}  // namespace krel::testing
