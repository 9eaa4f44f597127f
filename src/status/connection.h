#pragma once

#include <cstddef>
#include <string>

#include "base/context.h"
#include "status/server_limits.h"
#include "status/socket.h"
#include "logger/parameterized.h"
#include "net/one_request_connection.h"

namespace krel::status {

// One accepted status connection: the request is one byte, the reply the
// status as JSON. Failures are logged under the server's "income" logger.
class StatusConnection : public net::OneRequestConnection {
 public:
  // `fd` is non-blocking. `log` is the server's "income" logger.
  StatusConnection(StatusFd fd, const std::string& path, const logger::Parameterized& log,
                   const StatusServerLimits& limits, base::Clock::time_point now);
  // Closes the socket whatever the stage: stopping the server drops every
  // client at once.
  ~StatusConnection() override;

  base::Clock::time_point AcceptedAt() const { return accepted_at_; }

 private:
  Stage ReadRequest(base::Clock::time_point now) override;
  void WriteFailed(int err, std::size_t sent, std::size_t size) override;

  const std::string path_;
  const logger::Parameterized log_;
  const StatusServerLimits limits_;
  const base::Clock::time_point accepted_at_;
};

}  // namespace krel::status
