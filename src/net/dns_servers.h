#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "net/host_port.h"
#include "net/socket_address.h"

namespace krel::net {

// The DNS servers the look-ups of one operation ask, in the order to ask
// them. A server that failed a question (silent, refusing) is moved behind
// the others, so that the next questions of the same operation do not wait
// for it again: with the first of two servers down, only the first question
// pays its time limit. Copies share one order.
class DNSServerList {
 public:
  // The servers in this order (a list of one server is the common case, so
  // a plain list converts).
  DNSServerList(std::vector<SocketAddress> servers);  // NOLINT(google-explicit-constructor)

  std::vector<SocketAddress> Order() const;
  // `server` failed a question: ask it after the others from now on.
  void Failed(const SocketAddress& server) const;

 private:
  struct State {
    std::mutex mu;
    std::vector<SocketAddress> order;
  };
  std::shared_ptr<State> state_;
};

// The configured servers in their order, or, when there are none, the name
// servers of the system's resolver (resolv.conf).
base::Result<DNSServerList> ConfiguredDNSServers(const std::vector<HostPort>& configured);

}  // namespace krel::net
