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

}  // namespace krel::testing
