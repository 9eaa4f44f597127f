#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "net/one_request_connection.h"
#include "util/poll_timeout.h"
#include "util/unique_fd.h"

namespace krel::status {

// The request byte of the status protocol: the client sends it, the server
// answers with the status as JSON and closes.
inline constexpr unsigned char kStatusRequest = 1;

using StatusFd = util::UniqueFd;

// The address of a socket file; `op` names the operation in the error.
base::Result<sockaddr_un> UnixAddress(const std::string& path, const char* op);

// "<op> unix <path>: <call>: <strerror>", the form of every socket error here.
std::string SysError(const std::string& op, const std::string& path, const char* call, int err);

using util::PollMilliseconds;

// A non-blocking call that found nothing to do yet.
using net::WouldBlock;

// A duration as an operator reads it in a message: "15s", "0.25s".
std::string SecondsWithUnit(base::Clock::duration d);

}  // namespace krel::status
