// The kernel's random source hands back at most 32 MiB a call; a request
// larger than that must still come back whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "util/secure_random.h"

namespace krel::util {
namespace {

bool AllZero(const std::vector<unsigned char>& bytes, std::size_t from) {
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                     [](unsigned char b) { return b == 0; });
}

TEST(SystemRandomTest, FillsTheWholeBufferHoweverLarge) {
  const RandomSource random = SystemRandom();
  for (std::size_t size : {std::size_t{16}, std::size_t{40} << 20}) {
    SCOPED_TRACE(size);
    std::vector<unsigned char> bytes(size);
    ASSERT_FALSE(random(bytes)) << random(bytes).Message();
    // The last 16 bytes: the part a single short read would leave untouched.
    EXPECT_FALSE(AllZero(bytes, size - 16));
  }
}

}  // namespace
}  // namespace krel::util
