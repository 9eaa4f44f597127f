#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <optional>
#include <string_view>

namespace krel::service {

// The service manager's notification socket, as NOTIFY_SOCKET names it: a
// path, or an abstract socket when the name starts with '@'. The protocol is
// one datagram per message, which is all sd_notify(3) does for a process
// that sends no descriptors and no credentials of another process; speaking
// it here spares every start of the program the loading of libsystemd and
// the libraries it brings.
class ManagerSocket {
 public:
  // The address of `name`; an invalid one (not absolute, not abstract, or
  // too long for a socket address) is kept as such and fails every Send with
  // EINVAL, as sd_notify does.
  explicit ManagerSocket(std::string_view name);

  // Sends `message` as one datagram: 0, or the errno of the failure.
  int Send(std::string_view message) const;

 private:
  sockaddr_un address_{};
  socklen_t address_size_ = 0;  // 0: the name was invalid
};

// The watchdog interval that the manager asks of this process
// (WATCHDOG_USEC), or none when there is no watchdog, the value does not
// parse, or WATCHDOG_PID names another process: the watchdog is a parent's
// then, not ours. The rules of sd_watchdog_enabled(3).
std::optional<std::chrono::microseconds> OwnWatchdogInterval();

}  // namespace krel::service
