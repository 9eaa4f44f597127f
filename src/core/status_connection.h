#pragma once

#include <cstddef>
#include <string>

#include "base/context.h"
#include "core/status_server_limits.h"
#include "core/status_socket.h"
#include "logger/parameterized.h"

namespace krel::core {

// One accepted status connection, moved on by the server's poll loop without
// ever blocking: read the request byte, write the reply, close the sending
// side, read and drop what the client still sends until it closes, close.
// Each stage has its own deadline; passing it drops the client.
class StatusConnection {
 public:
  // `fd` is non-blocking. `log` is the server's "income" logger.
  StatusConnection(StatusFd fd, const std::string& path, const logger::Parameterized& log,
                   const StatusServerLimits& limits, base::Clock::time_point now);
  // Closes the socket whatever the stage: stopping the server drops every
  // client at once.
  ~StatusConnection();
  StatusConnection(const StatusConnection&) = delete;
  StatusConnection& operator=(const StatusConnection&) = delete;

  int Fd() const { return fd_.Get(); }
  // The poll(2) events the current stage waits for.
  short Events() const;
  base::Clock::time_point Deadline() const { return deadline_; }

  // Does what the socket allows now (called when poll reported it or its
  // deadline passed); false once the connection is finished.
  bool Advance(base::Clock::time_point now);

 private:
  enum class Stage { kRequest, kReply, kCloseWait, kDone };

  Stage ReadRequest(base::Clock::time_point now);
  Stage WriteReply(base::Clock::time_point now);
  Stage WaitForClientClose(base::Clock::time_point now);

  StatusFd fd_;
  const std::string path_;
  const logger::Parameterized log_;
  const StatusServerLimits limits_;
  Stage stage_ = Stage::kRequest;
  base::Clock::time_point deadline_;
  std::string reply_;
  std::size_t sent_ = 0;
  std::size_t dropped_ = 0;
};

}  // namespace krel::core
