#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/unique_fd.h"

namespace krel::testing {

// A UDP "DNS server" on a free port of 127.0.0.1 that never gives a proper
// answer: it keeps every question it is sent and, by its mode, says nothing,
// or first sends replies with the wrong ID. For the servers that a look-up
// has to get past; dnsmasq (DnsmasqFixture) is the one that answers, or
// refuses.
class ScriptedDNS {
 public:
  enum class Mode {
    kSilent,         // reads every question, answers none
    kWrongIDsFirst,  // three replies to the first datagram with another ID, then silent
  };

  explicit ScriptedDNS(Mode mode);
  ~ScriptedDNS();
  ScriptedDNS(const ScriptedDNS&) = delete;
  ScriptedDNS& operator=(const ScriptedDNS&) = delete;

  std::uint16_t Port() const { return port_; }
  // "127.0.0.1:<Port>", as ldap.dns_server takes it.
  std::string Address() const;
  // The names asked for, one per datagram received, in order.
  std::vector<std::string> Questions() const;

 private:
  void serve(std::stop_token stop);
  void sendWrongIDs(const std::string& query, const void* peer, unsigned peer_length);

  Mode mode_;
  util::UniqueFd socket_;
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> questions_;
  std::jthread thread_;
};

// A UDP port of 127.0.0.1 that nothing listens on: a question sent there is
// refused by the host itself (ICMP port unreachable).
std::uint16_t ClosedUDPPort();

}  // namespace krel::testing
