// The order RFC 2782 asks SRV records to be tried in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/srv_lookup.h"

namespace krel::net {
namespace {

using ::testing::ElementsAreArray;

std::vector<std::string> Targets(const std::vector<SRVRecord>& records) {
  std::vector<std::string> out;
  for (const SRVRecord& r : records) out.push_back(r.target);
  return out;
}

// Picks the given numbers in turn, checking each bound it is asked for.
RandomPick Scripted(std::vector<std::pair<std::uint32_t, std::uint32_t>> bound_and_pick) {
  auto left = std::make_shared<std::deque<std::pair<std::uint32_t, std::uint32_t>>>(bound_and_pick.begin(),
                                                                                      bound_and_pick.end());
  return [left](std::uint32_t bound) -> std::uint32_t {
    if (left->empty()) {
      ADD_FAILURE() << "an unexpected draw up to " << bound;
      return 0;
    }
    auto [want_bound, pick] = left->front();
    left->pop_front();
    EXPECT_EQ(bound, want_bound);
    return pick;
  };
}

TEST(OrderSRVTest, PriorityFirstThenAWeightedDraw) {
  const std::vector<SRVRecord> records = {
      {10, 0, 389, "a"}, {0, 10, 389, "b"}, {0, 30, 389, "c"}, {10, 5, 389, "d"}, {20, 0, 389, "e"}};
  struct Case {
    std::string name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> draws;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // 15 falls in c's part of 0..40 (b takes 0..10): c, then b alone.
      {"the heavier one drawn", {{40, 15}, {10, 3}, {5, 4}, {0, 0}, {0, 0}}, {"c", "b", "d", "a", "e"}},
      // A draw that hits a running sum exactly takes that record.
      {"a draw on the boundary", {{40, 10}, {30, 0}, {5, 0}, {5, 5}, {0, 0}}, {"b", "c", "a", "d", "e"}},
      // Weight 0 goes first and is taken only by a draw of 0.
      {"weight 0 drawn by 0", {{40, 40}, {10, 10}, {5, 0}, {5, 1}, {0, 0}}, {"c", "b", "a", "d", "e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Targets(OrderSRV(records, Scripted(c.draws))), ElementsAreArray(c.want));
  }
}

}  // namespace
}  // namespace krel::net
