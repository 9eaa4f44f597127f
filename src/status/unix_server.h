#pragma once

#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include <string>
#include "status/free_slot.h"
#include "status/server_limits.h"
#include "status/socket.h"
#include "status/wake.h"
#include "logger/parameterized.h"

namespace krel::status {

// The status socket file: only root may ask, as the status names the runs.
inline constexpr unsigned kStatusSocketMode = 0600;

class AcceptBackoff;

// Answers status requests on a Unix stream socket until the configuration's
// context ends; then every open connection is closed at once, the listener
// closed and its socket file removed. One thread polls the listener and all
// connections; a client cannot hold it, nor delay the stop.
class UnixServer {
 public:
  // Listens on `path` (params.unix_sock_path) and starts serving. A socket file at the
  // path that nobody accepts on (a process that died left it) is removed
  // and the listen goes on; a live socket or any other file makes the
  // listen fail and is left as it is.
  static base::Result<std::shared_ptr<UnixServer>> Listen(const logger::Parameterized& caller,
                                                                 const base::ContextPtr& ctx,
                                                                 const std::string& path,
                                                                 const StatusServerLimits& limits = {});
  // A server dropped while its context is live is stopped here.
  ~UnixServer();
  UnixServer(const UnixServer&) = delete;
  UnixServer& operator=(const UnixServer&) = delete;

  // Blocks until the server has stopped: connections closed, listener
  // closed, socket file removed. Returns as soon as that is done after the
  // context ends.
  void Wait();

  const std::string& Path() const { return path_; }

 private:
  UnixServer(std::string path, const logger::Parameterized& log, const StatusServerLimits& limits, StatusFd listener,
             std::unique_ptr<ContextWake> wake);
  void Serve(const std::stop_token& stop);
  // Takes the clients waiting in the backlog, as many as there are slots
  // free or held by clients that have sent nothing.
  void AcceptPending(std::vector<std::unique_ptr<StatusConnection>>& connections, AcceptBackoff& backoff,
                     const logger::Parameterized& request_log, base::Clock::time_point now);
  void CloseListener();

  const std::string path_;
  const logger::Parameterized log_;       // UnixServer
  const logger::Parameterized life_log_;  // UnixServer.Listen
  const StatusServerLimits limits_;
  const SlotPolicy slots_;
  StatusFd listener_;
  std::unique_ptr<ContextWake> wake_;  // the context's end, or the server dropped
  std::mutex join_mu_;
  std::jthread loop_;  // last: it stops before the members it uses go
};

}  // namespace krel::status
