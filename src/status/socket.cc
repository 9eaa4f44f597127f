/*
 * Builds Unix socket addresses and the text used in socket error messages.
 */
#include "status/socket.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

namespace krel::status {

base::Result<sockaddr_un> UnixAddress(const std::string& path, const char* op) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating NUL must fit too: with Linux's 108-byte sun_path, a path of 107 bytes passes
  // and one of 108 is refused.
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
    return base::Fail(base::Errorf("{} unix {}: invalid socket path length", op, path));
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

std::string SysError(const std::string& op, const std::string& path, const char* call, int err) {
  return fmt::format("{} unix {}: {}: {}", op, path, call, std::strerror(err));
}

std::string SecondsWithUnit(base::Clock::duration d) {
  // Counting in double keeps fractions: 1500 ms gives "1.5s".
  return fmt::format("{:g}s", std::chrono::duration<double>(d).count());
}

}  // namespace krel::status
