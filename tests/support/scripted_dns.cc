#include "support/scripted_dns.h"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <fmt/format.h>

namespace krel::testing {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr int kWrongIDReplies = 3;
constexpr int kPollMs = 20;

util::UniqueFd BoundUDP(std::uint16_t& port) {
  util::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd.Raw(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd.Raw(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return util::UniqueFd();
  }
  port = ntohs(addr.sin_port);
  return fd;
}

std::string QuestionName(const std::string& query) {
  if (query.size() <= kHeaderSize) return "";
  const auto* begin = reinterpret_cast<const unsigned char*>(query.data());
  char* name = nullptr;
  long used = 0;
  if (::ares_expand_name(begin + kHeaderSize, begin, static_cast<int>(query.size()), &name, &used) != ARES_SUCCESS) {
    return "";
  }
  std::string out = name;
  ::ares_free_string(name);
  return out;
}

}  // namespace

ScriptedDNS::ScriptedDNS(Mode mode) : mode_(mode) {
  socket_ = BoundUDP(port_);
  thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

ScriptedDNS::~ScriptedDNS() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

std::string ScriptedDNS::Address() const { return fmt::format("127.0.0.1:{}", port_); }

std::vector<std::string> ScriptedDNS::Questions() const {
  std::lock_guard lock(mu_);
  return questions_;
}

void ScriptedDNS::serve(std::stop_token stop) {
  while (!stop.stop_requested() && socket_.Valid()) {
    pollfd p{socket_.Raw(), POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    char buf[NS_PACKETSZ];
    sockaddr_storage peer{};
    socklen_t peer_length = sizeof peer;
    const ssize_t n = ::recvfrom(socket_.Raw(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &peer_length);
    if (n < static_cast<ssize_t>(kHeaderSize)) continue;
    const std::string query(buf, static_cast<std::size_t>(n));
    bool first = false;
    {
      std::lock_guard lock(mu_);
      first = questions_.empty();
      questions_.push_back(QuestionName(query));
    }
    if (mode_ == Mode::kWrongIDsFirst && first) sendWrongIDs(query, &peer, peer_length);
  }
}

// The question sent back as a reply without records, each time under
// another ID.
void ScriptedDNS::sendWrongIDs(const std::string& query, const void* peer, unsigned peer_length) {
  std::string reply = query;
  reply[2] = static_cast<char>(reply[2] | 0x80);  // a response
  for (int i = 0; i < kWrongIDReplies; ++i) {
    reply[1] = static_cast<char>(query[1] ^ (i + 1));
    ::sendto(socket_.Raw(), reply.data(), reply.size(), 0, static_cast<const sockaddr*>(peer), peer_length);
  }
}

std::uint16_t ClosedUDPPort() {
  // Bound and closed again at once: free, and no one else's on loopback
  // for the short while a test needs it.
  std::uint16_t port = 0;
  BoundUDP(port);
  return port;
}

}  // namespace krel::testing
