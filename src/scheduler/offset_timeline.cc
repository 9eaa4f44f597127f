#include "scheduler/offset_timeline.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iterator>

namespace krel::scheduler {
namespace {

// How far apart the zone is looked at. Shorter than the time between any two
// offset changes of a zone (months in practice), so that none is missed.
constexpr std::int64_t kOffsetProbeStep = std::chrono::seconds(std::chrono::hours(1)).count();
// How far past an asked second the zone is read before a span is handed out,
// so that a caller skipping through quiet days does not ask hour by hour.
constexpr std::int64_t kOffsetLookahead = std::chrono::seconds(std::chrono::hours(24)).count();

std::int64_t localOffsetAt(std::int64_t second) {
  std::time_t t = static_cast<std::time_t>(second);
  std::tm local{};
  localtime_r(&t, &local);
  return local.tm_gmtoff;
}

}  // namespace

LocalOffsetTimeline::LocalOffsetTimeline(std::int64_t from)
    : pieces_{Piece{from, localOffsetAt(from)}}, known_(from) {}

void LocalOffsetTimeline::readFurther() {
  const std::int64_t current = pieces_.back().offset;
  const std::int64_t next = known_ + kOffsetProbeStep;
  if (localOffsetAt(next) == current) {
    known_ = next;
    return;
  }
  // The change lies in (known_, next]: halve until its first second is found.
  std::int64_t before = known_;
  std::int64_t changed = next;
  while (changed - before > 1) {
    std::int64_t mid = before + (changed - before) / 2;
    (localOffsetAt(mid) == current ? before : changed) = mid;
  }
  pieces_.push_back(Piece{changed, localOffsetAt(changed)});
  known_ = changed;
}

LocalOffsetTimeline::Span LocalOffsetTimeline::SpanAt(std::int64_t second) {
  for (;;) {
    auto after = std::upper_bound(pieces_.begin(), pieces_.end(), second,
                                  [](std::int64_t s, const Piece& p) { return s < p.first; });
    if (after != pieces_.end()) return Span{std::prev(after)->offset, after->first - 1};
    if (known_ >= second + kOffsetLookahead) return Span{pieces_.back().offset, known_};
    readFurther();
  }
}

}  // namespace krel::scheduler
