#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace krel::provider {

// The DNs one search has delivered, kept as 64-bit hashes: a little over
// 8 bytes a name, so a read of millions of entries stays small.
//
// The hashes are spread over buckets by their top bits, each a sorted array
// that grows by an eighth at a time. When the buckets get long, each is split
// in two by the next bit, one after the other: the table never copies itself
// whole, so growing past a million names costs no second table beside the
// first.
//
// Two different names with the same hash read as one name seen twice: Insert
// says false, and the search fails as it does for a repeated entry, naming
// the DN. A collision thus never drops a user silently; with 64 bits it
// takes some four billion names for an even chance of one.
class SeenNames {
 public:
  using HashFunction = std::uint64_t (*)(std::string_view);
  // `hash` only for tests that need two names to collide.
  explicit SeenNames(HashFunction hash = nullptr);

  // False when `name` (or a name with its hash) was inserted before.
  bool Insert(std::string_view name);
  std::size_t Size() const { return size_; }
  // The bytes the hashes take, with the room kept for growing.
  std::size_t Bytes() const;

 private:
  std::vector<std::uint64_t>& bucketOf(std::uint64_t hash);
  void split();

  HashFunction hash_;
  unsigned bits_ = 0;  // the buckets are told apart by this many top bits
  std::vector<std::vector<std::uint64_t>> buckets_;
  std::size_t size_ = 0;
};

}  // namespace krel::provider
