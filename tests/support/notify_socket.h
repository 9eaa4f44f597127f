#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krel::testing {

// sd_notify messages are a few short lines; anything longer is cut here.
inline constexpr std::size_t kNotifyMessageLimit = 4096;

// A datagram socket standing in for systemd's notification socket
// (NOTIFY_SOCKET): takes what sd_notify sends, one message per datagram.
class NotifySocket {
 public:
  // Binds at `path` (which must be free), or at an abstract address when it
  // starts with '@', as NOTIFY_SOCKET writes one; throws when it cannot.
  explicit NotifySocket(std::string path);
  // Closes the socket and removes its file.
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  const std::string& Path() const { return path_; }

  // The next message (at most kNotifyMessageLimit bytes of it), or nullopt
  // when none arrives within `limit`. Kept in Received() as well.
  std::optional<std::string> Next(std::chrono::milliseconds limit);
  // Reads until `count` of the messages received so far carry `line` (such
  // as "READY=1") as one of their lines; false when the limit runs out first.
  bool WaitForLine(std::string_view line, std::chrono::milliseconds limit, int count = 1);
  // Takes what has arrived already, without waiting for more.
  void Drain();

  const std::vector<std::string>& Received() const { return received_; }
  // How many of the messages received so far carry `line` as a line.
  int CountLine(std::string_view line) const;

 private:
  bool Abstract() const { return path_.starts_with('@'); }

  std::string path_;
  int fd_ = -1;
  std::vector<std::string> received_;
};

}  // namespace krel::testing
