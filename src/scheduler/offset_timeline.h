#pragma once

#include <cstdint>
#include <vector>

namespace krel::scheduler {

// The UTC offsets of the local zone from one second onwards, read as far
// ahead as they are asked for. Between two changes the wall clock is the UTC
// clock moved by one offset, so a caller can do wall-clock arithmetic on
// plain numbers inside a span and only has to ask again past its end.
//
// The zone is looked at a fixed step apart and a change between two looks is
// narrowed to its second; a change undone within one step would go unseen,
// and no zone changes its offset twice within an hour.
class LocalOffsetTimeline {
 public:
  // Seconds since the epoch; nothing before `from` is ever asked for.
  explicit LocalOffsetTimeline(std::int64_t from);

  struct Span {
    std::int64_t offset;  // seconds east of UTC
    std::int64_t last;    // the offset holds through this second at least
  };

  // The offset at `second` (not before `from`) and how far it holds: to the
  // second before the next change, or, when no change has been seen yet, as
  // far as the zone has been read (a day or more past `second`).
  Span SpanAt(std::int64_t second);

 private:
  struct Piece {
    std::int64_t first;   // from this second on, up to the next piece's first
    std::int64_t offset;
  };
  void readFurther();

  std::vector<Piece> pieces_;
  std::int64_t known_;  // the last piece holds at least through this second
};

}  // namespace krel::scheduler
