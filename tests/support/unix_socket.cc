/*
 * Helpers for tests that play one side of a Unix stream socket. ConnectUnix answers a failed
 * connect with -1, while the two functions that bind throw. Returned descriptors belong to the
 * caller, and the read functions leave theirs open.
 */
#include "support/unix_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace krel::testing {
namespace {

sockaddr_un Address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed struct and the limit keep the path terminated; on Linux sun_path has 108 bytes, so
  // 107 are left for the path.
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  return addr;
}

}  // namespace

int ConnectUnix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = Address(path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void LeaveStaleSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = Address(path);
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::close(fd);
  if (rc != 0) throw std::runtime_error("cannot bind " + path);
}

// Drops the errno: a failed read looks like a clean end here.
std::string ReadToEnd(int fd) { return ReadUntilEnd(fd).data; }

StreamEnd ReadUntilEnd(int fd) {
  StreamEnd end;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      end.data.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return end;
    } else if (errno != EINTR) {
      // An interrupted read falls through to another try; after other errors the data read so far
      // is still returned.
      end.err = errno;
      return end;
    }
  }
}

int ListenUnix(const std::string& path, int backlog) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = Address(path);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on " + path);
  }
  return fd;
}

}  // namespace krel::testing
