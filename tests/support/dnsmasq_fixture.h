#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace krel::testing {

// A real DNS server for one test: dnsmasq on a free port of 127.0.0.1 (UDP
// and TCP), answering only from the records the test gives; it asks no other
// server and reads no hosts file. A name of its local domain that it has no
// record for does not exist (NXDOMAIN). Every query is written to its log.
// The server is stopped when the object goes.
class DnsmasqFixture {
 public:
  explicit DnsmasqFixture(std::string local_domain = "corp.example");
  ~DnsmasqFixture();
  DnsmasqFixture(const DnsmasqFixture&) = delete;
  DnsmasqFixture& operator=(const DnsmasqFixture&) = delete;

  // Before Start: an SRV record of `name` pointing at `target`:`port`.
  void AddSRV(const std::string& name, const std::string& target, std::uint16_t port, int priority, int weight);
  // Before Start: A and AAAA records of `name`, one per address.
  void AddHost(const std::string& name, const std::vector<std::string>& addresses);

  // Before Start: questions about names of `domain` go to `server`
  // ("127.0.0.1:PORT"), and are answered when it answers.
  void Forward(const std::string& domain, const std::string& server);

  // Starts the server; empty on success, otherwise what went wrong.
  std::string Start();
  void Stop();

  std::uint16_t Port() const { return port_; }
  // "127.0.0.1:<Port>", as ldap.dns_server takes it.
  std::string Address() const;
  // The queries it answered so far, one line each.
  std::string Log() const;

 private:
  std::string launch();

  TempDir dir_;
  std::string local_domain_;
  std::vector<std::string> records_;  // dnsmasq options, one per record
  std::uint16_t port_ = 0;
  std::unique_ptr<Process> process_;
};

}  // namespace krel::testing
