/*
 * Runs dnsmasq as a child process that serves DNS records chosen by a test. Records are kept as
 * finished command-line options, so they take effect only at the next launch and must be added
 * before Start. Each launch picks a port, builds the argument list with the records at its end,
 * and then waits for the port to open. Start repeats this when a launch fails, and Stop or the
 * destructor ends the process.
 */
#include "support/dnsmasq_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <fmt/format.h>

#include "support/file_facts.h"
#include "support/loopback_port.h"

namespace krel::testing {
namespace {

constexpr const char* kDnsmasq = "/usr/sbin/dnsmasq";
constexpr auto kDnsmasqStartTimeout = std::chrono::seconds(20);
// Another process may take the port between our probe and dnsmasq's bind.
constexpr int kDnsmasqStartAttempts = 3;

// A port of 127.0.0.1 free for TCP and for UDP.
std::uint16_t FreeDNSPort() {
  // FreeLoopbackPort proposes a port, and a trial UDP bind tells whether that number is free for
  // datagrams too. The trial socket is closed at once, so the port is not reserved. After 20
  // failed tries the result is 0, which launch reports as an error.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int port = FreeLoopbackPort();
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool free = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0) ::close(fd);
    if (free) return static_cast<std::uint16_t>(port);
  }
  return 0;
}

}  // namespace

DnsmasqFixture::DnsmasqFixture(std::string local_domain) : local_domain_(std::move(local_domain)) {}

DnsmasqFixture::~DnsmasqFixture() { Stop(); }

void DnsmasqFixture::AddSRV(const std::string& name, const std::string& target, std::uint16_t port, int priority,
                            int weight) {
  records_.push_back(fmt::format("--srv-host={},{},{},{},{}", name, target, port, priority, weight));
}

void DnsmasqFixture::AddHost(const std::string& name, const std::vector<std::string>& addresses) {
  std::string option = "--host-record=" + name;
  for (const std::string& a : addresses) option += "," + a;
  records_.push_back(option);
}

void DnsmasqFixture::Forward(const std::string& domain, const std::string& server) {
  const std::size_t colon = server.rfind(':');
  records_.push_back(fmt::format("--server=/{}/{}#{}", domain, server.substr(0, colon), server.substr(colon + 1)));
}

std::string DnsmasqFixture::Address() const { return fmt::format("127.0.0.1:{}", port_); }

std::string DnsmasqFixture::Log() const { return FileContent(dir_.File("dnsmasq.log")); }

std::string DnsmasqFixture::Start() {
  std::string last;
  // Each attempt runs on a newly chosen port, and only the error of the last one is returned.
  for (int attempt = 0; attempt < kDnsmasqStartAttempts; ++attempt) {
    last = launch();
    if (last.empty()) return "";
  }
  return last;
}

std::string DnsmasqFixture::launch() {
  port_ = FreeDNSPort();
  if (port_ == 0) return "no free loopback port";
  std::vector<std::string> args = {
      "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--no-poll", "--no-negcache",
      "--listen-address=127.0.0.1", "--bind-interfaces", fmt::format("--port={}", port_), "--pid-file=",
      fmt::format("--local=/{}/", local_domain_), "--log-queries", "--log-facility=" + dir_.File("dnsmasq.log"),
  };
  // As root it would give up its rights for an account that may not write
  // the log here.
  if (::geteuid() == 0) args.push_back("--user=root");
  args.insert(args.end(), records_.begin(), records_.end());
  ProcessOptions options;
  options.timeout = std::chrono::hours(1);  // stopped by the fixture, never by the wait
  process_ = std::make_unique<Process>(kDnsmasq, args, options);
  if (WaitForLoopbackPort(port_, std::chrono::duration_cast<std::chrono::milliseconds>(kDnsmasqStartTimeout))) return "";
  // A dnsmasq that never opened its port may still be running, and without the kill Wait could
  // last up to the one-hour timeout. Clearing process_ afterwards leaves Stop nothing to do.
  process_->Signal(SIGKILL);
  ProcessResult r = process_->Wait();
  process_.reset();
  return fmt::format("dnsmasq did not start on port {}: {}{}", port_, r.out, r.err);
}

void DnsmasqFixture::Stop() {
  if (!process_) return;
  process_->Signal(SIGTERM);
  process_->Wait();
  process_.reset();
}

}  // namespace krel::testing
