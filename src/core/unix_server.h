#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "config/general.h"
#include "core/status_socket.h"
#include "logger/parameterized.h"
#include "metrics/app_status.h"

namespace krel::core {

// How long a status connection may stay silent before its one request byte:
// a client that connects and sends nothing must not hold a task for ever.
inline constexpr std::chrono::seconds kStatusRequestReadTimeout{5};

// Answers status requests on a Unix stream socket until the configuration's
// context ends; then the listener is closed and its socket file removed.
class UnixServer {
 public:
  // Listens on `unix_sock_path` and starts serving. A file left at the path
  // makes the listen fail; it is not removed.
  static base::Result<std::shared_ptr<UnixServer>> NewUnixServer(const logger::Parameterized& caller,
                                                                 const config::General& cfg);
  ~UnixServer();

  // Blocks until the listener is closed, its socket file removed, and every
  // connection served.
  void Wait();

  const std::string& Path() const;

 private:
  struct State;
  explicit UnixServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace krel::core
