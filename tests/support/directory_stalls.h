#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace krel::testing {

class FullBacklogListener;
class RawListener;
class SlapdFixture;
class TcpRelay;

// How the client talks to the directory.
enum class DirectoryChannel { kPlain, kLDAPS, kStartTLS };

// Which of the connection's waits a stall leaves the client in, and so which
// of its limits ends it.
enum class StalledWait { kConnect, kHandshake, kResponse };

// What stands at the server's end.
enum class StallingPeer {
  kFullBacklog,         // nobody ever accepts the connection
  kSilent,              // accepts and reads, never writes
  kStartTLSThenSilent,  // says yes to StartTLS, then never handshakes
  kRelayedSlapd,        // the real slapd, through a relay that stalls
};

// One point where a directory stops answering a client.
struct DirectoryStall {
  std::string name;
  DirectoryChannel channel;
  StallingPeer peer;
  StalledWait wait;
  // Connection and bind work; the first page of the search stalls.
  bool in_search = false;
  // kRelayedSlapd: how many bytes of the server's stream get through.
  std::uint64_t relayed_bytes = 0;
};

// Users a slapd needs for a page of the search to be far longer than a
// stall in the search lets through.
inline constexpr int kStallDirectoryUsers = 300;
// A successful bind response is 14 bytes; this much of it is half.
inline constexpr std::uint64_t kHalfABindResponse = 5;
// The TLS handshake and the bind take a few KiB, a page of a hundred users
// some 12 KiB (the search asks for the mapping's uid, mail and cn only): a
// relay that passes this much stops inside the first page on every channel.
inline constexpr std::uint64_t kIntoTheFirstPage = 6 * 1024;

// Every stall point, from the TCP connect to the middle of a search page on
// each channel.
const std::vector<DirectoryStall>& DirectoryStalls();

// The server end of one stall point on a free loopback port, for one
// connection. A relayed stall goes to `slapd` (started, with
// kStallDirectoryUsers users under ou=users). Everything stops when the
// object goes.
class StallingDirectory {
 public:
  StallingDirectory(const DirectoryStall& stall, const SlapdFixture& slapd);
  ~StallingDirectory();
  StallingDirectory(const StallingDirectory&) = delete;
  StallingDirectory& operator=(const StallingDirectory&) = delete;

  std::uint16_t Port() const { return port_; }
  // The client has reached the stall: it waits for what will never come.
  bool Reached() const;
  // Waits until Reached, up to a bound for synchronising, not for timing.
  bool WaitReached() const;

 private:
  StallingPeer peer_;
  std::unique_ptr<FullBacklogListener> backlog_;
  std::unique_ptr<RawListener> listener_;
  std::unique_ptr<TcpRelay> relay_;
  std::uint16_t port_ = 0;
};

}  // namespace krel::testing
