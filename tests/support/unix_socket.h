#pragma once

#include <string>

namespace krel::testing {

// A connected client socket, or -1.
int ConnectUnix(const std::string& path);
// Binds a socket file at `path` and closes it without removing the file: what
// a crashed service leaves behind.
void LeaveStaleSocket(const std::string& path);
// Everything the peer sends until it closes.
std::string ReadToEnd(int fd);

// What the peer sent until the stream ended, and how it ended.
struct StreamEnd {
  std::string data;
  int err = 0;  // 0 for a clean end of stream, else the errno of the read that failed
};
StreamEnd ReadUntilEnd(int fd);

// A socket listening at `path` that never accepts: clients connect (while
// `backlog` has room) and then wait, as with a service that hangs.
int ListenUnix(const std::string& path, int backlog);

}  // namespace krel::testing
