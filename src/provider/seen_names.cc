#include "provider/seen_names.h"

#include <algorithm>
#include <functional>

namespace krel::provider {
namespace {

// The lowest byte of a hash is told by its bucket, never stored.
constexpr unsigned kFirstBits = 8;

// Long enough that the bucket headers are a small part of the table, short
// enough that inserting into the middle of a bucket moves a few kilobytes.
constexpr std::size_t kMeanBucketSize = 256;

std::uint64_t standardHash(std::string_view name) { return std::hash<std::string_view>{}(name); }

using Stored = SeenNames::Stored;

Stored store(std::uint64_t hash) {
  Stored s;
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(hash >> (8 * i));
  return s;
}

std::uint64_t load(const Stored& s) {
  std::uint64_t low = 0;
  for (std::size_t i = 0; i < s.size(); ++i) low |= std::uint64_t{s[i]} << (8 * i);
  return low;
}

// Room for one more hash: a sixteenth more at a time keeps the unused room
// small (a thirty-second on average), and the copy it costs is one bucket's.
void makeRoom(std::vector<Stored>& bucket) {
  if (bucket.size() < bucket.capacity()) return;
  bucket.reserve(bucket.size() + bucket.size() / 16 + 8);
}

}  // namespace

SeenNames::SeenNames(HashFunction hash)
    : hash_(hash ? hash : standardHash), bits_(kFirstBits), buckets_(std::size_t{1} << kFirstBits) {}

SeenNames::Bucket& SeenNames::bucketOf(std::uint64_t hash) {
  std::size_t index = hash & ((std::size_t{1} << bits_) - 1);
  if (index < next_split_) index = hash & ((std::size_t{1} << (bits_ + 1)) - 1);
  return buckets_[index];
}

void SeenNames::splitNext() {
  // The hashes of the bucket whose next bit is set move to the bucket that
  // bit adds at the end; both stay sorted.
  const std::uint64_t next_bit = std::uint64_t{1} << (bits_ - kFirstBits);
  Bucket& old = buckets_[next_split_];
  Bucket moved;
  moved.reserve(old.size() / 2 + old.size() / 16 + 4);
  std::size_t kept = 0;
  for (const Stored& s : old) {
    if (load(s) & next_bit) {
      moved.push_back(s);
    } else {
      old[kept++] = s;
    }
  }
  old.resize(kept);
  old.shrink_to_fit();
  buckets_.push_back(std::move(moved));
  if (++next_split_ == std::size_t{1} << bits_) {
    next_split_ = 0;
    ++bits_;
  }
}

bool SeenNames::Insert(std::string_view name) {
  const std::uint64_t hash = hash_(name);
  Bucket& bucket = bucketOf(hash);
  const std::uint64_t high = hash >> kFirstBits;
  const auto at = std::partition_point(bucket.begin(), bucket.end(), [&](const Stored& s) { return load(s) < high; });
  if (at != bucket.end() && load(*at) == high) return false;
  const std::ptrdiff_t offset = at - bucket.begin();
  makeRoom(bucket);
  bucket.insert(bucket.begin() + offset, store(high));
  ++size_;
  if (size_ > buckets_.size() * kMeanBucketSize && bits_ < 32) splitNext();
  return true;
}

std::size_t SeenNames::Bytes() const {
  std::size_t bytes = buckets_.capacity() * sizeof(buckets_[0]);
  for (const auto& bucket : buckets_) bytes += bucket.capacity() * sizeof(Stored);
  return bytes;
}

}  // namespace krel::provider
