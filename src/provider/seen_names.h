#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace krel::provider {

// The DNs one search has delivered, kept as 64-bit hashes in an open-addressed
// table: about 16 bytes a name instead of the name itself, so a read of a
// million entries stays cheap. Two different names with the same hash read as
// one name seen twice; with 64 bits that takes some four billion names for an
// even chance, so the caller says "may" only in the message.
class SeenNames {
 public:
  // False when `name` (or a name with its hash) was inserted before.
  bool Insert(std::string_view name);
  std::size_t Size() const { return size_; }

 private:
  void grow();
  bool placeHash(std::uint64_t hash);

  std::vector<std::uint64_t> slots_;  // 0 marks a free slot
  std::size_t size_ = 0;
};

}  // namespace krel::provider
