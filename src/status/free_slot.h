#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "logger/parameterized.h"
#include "status/connection.h"

namespace krel::status {

// The slots of a status server: clients that connect and send nothing must
// not keep one that asks from its answer, so when every slot is taken a
// newer client takes the slot of the one that has been silent longest. A
// client just accepted is given `grace` for its request byte first, which
// `status` sends as soon as it has connected.
class SlotPolicy {
 public:
  using Connections = std::vector<std::unique_ptr<StatusConnection>>;

  SlotPolicy(std::size_t max_connections, base::Clock::duration grace) : max_(max_connections), grace_(grace) {}

  // When a newer client may have a slot: `now` while one is free, else when
  // the client silent longest has had its grace; none while every client
  // holding a slot has sent its request.
  std::optional<base::Clock::time_point> FreeAt(const Connections& connections, base::Clock::time_point now) const;

  // Makes one slot free when none is: requests that came meanwhile are
  // served, then the client silent longest is dropped (and logged on `log`)
  // once its grace is over. False when no slot could be freed.
  bool MakeFree(Connections& connections, const logger::Parameterized& log, const std::string& path,
                base::Clock::time_point now) const;

 private:
  const std::size_t max_;
  const base::Clock::duration grace_;
};

}  // namespace krel::status
