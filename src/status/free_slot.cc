#include "status/free_slot.h"

#include <algorithm>

#include <fmt/format.h>

namespace krel::status {
namespace {

// The connection that has waited longest for its request, or end().
SlotPolicy::Connections::const_iterator SilentLongest(const SlotPolicy::Connections& connections) {
  auto longest = connections.end();
  for (auto it = connections.begin(); it != connections.end(); ++it) {
    if ((*it)->AwaitsRequest() && (longest == connections.end() || (*it)->AcceptedAt() < (*longest)->AcceptedAt())) {
      longest = it;
    }
  }
  return longest;
}

}  // namespace

std::optional<base::Clock::time_point> SlotPolicy::FreeAt(const Connections& connections,
                                                          base::Clock::time_point now) const {
  if (connections.size() < max_) return now;
  auto longest = SilentLongest(connections);
  if (longest == connections.end()) return std::nullopt;
  return std::max(now, (*longest)->AcceptedAt() + grace_);
}

bool SlotPolicy::MakeFree(Connections& connections, const logger::Parameterized& log, const std::string& path,
                          base::Clock::time_point now) const {
  if (connections.size() < max_) return true;
  // A request that came since the last poll is served, not dropped.
  for (auto& c : connections) {
    if (c->AwaitsRequest() && !c->Advance(now)) c.reset();
  }
  std::erase(connections, nullptr);
  if (connections.size() < max_) return true;
  auto longest = SilentLongest(connections);
  if (longest == connections.end() || now < (*longest)->AcceptedAt() + grace_) return false;
  log.Named("Read").Error(fmt::format("read unix {}: no request yet, dropped for a newer client", path));
  connections.erase(longest);
  return true;
}

}  // namespace krel::status
