#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace krel::provider {

// The DNs one search has delivered, kept as 64-bit hashes in 7 bytes each:
// a little over 7 bytes a name, so a read of millions of entries stays small.
//
// The hashes are spread over buckets by their lowest bits, each a sorted
// array that grows by a sixteenth at a time. There are 256 buckets from the
// start, so the lowest byte of every hash is its bucket's and only the other
// seven are stored; no bit of the hash is lost. As the table fills, one
// bucket after the other is split in two by its next bit (linear hashing),
// the new half added at the end: the table never copies itself whole, so
// growing past a million names costs no second table beside the first, and
// the buckets grow at different times, so that the blocks one gives back
// fit others.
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
  // The bytes the table takes, with the room kept for growing.
  std::size_t Bytes() const;

  // The top 56 bits of a hash, least significant byte first.
  using Stored = std::array<std::uint8_t, 7>;

 private:
  using Bucket = std::vector<Stored>;

  Bucket& bucketOf(std::uint64_t hash);
  void splitNext();

  HashFunction hash_;
  // Buckets below next_split_ are told apart by bits_ + 1 low bits (their
  // other halves are at the end), the others by bits_.
  unsigned bits_;
  std::size_t next_split_ = 0;
  std::vector<Bucket> buckets_;
  std::size_t size_ = 0;
};

}  // namespace krel::provider
