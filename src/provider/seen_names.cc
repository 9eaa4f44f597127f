#include "provider/seen_names.h"

#include <algorithm>
#include <functional>

namespace krel::provider {
namespace {

// The top byte of a hash is told by its bucket, never stored.
constexpr unsigned kFirstBits = 8;
constexpr unsigned kStoredBits = 64 - kFirstBits;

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

SeenNames::Bucket& SeenNames::bucketOf(std::uint64_t hash) { return buckets_[hash >> (64 - bits_)]; }

void SeenNames::split() {
  std::vector<Bucket> next(buckets_.size() * 2);
  // Below the top kFirstBits, so it is among the bits stored.
  const std::uint64_t next_bit = std::uint64_t{1} << (63 - bits_);
  for (std::size_t b = 0; b < buckets_.size(); ++b) {
    Bucket old = std::move(buckets_[b]);
    // Sorted, so the hashes whose next bit is set are the bucket's tail.
    const auto high = std::partition_point(old.begin(), old.end(), [&](const Stored& s) { return !(load(s) & next_bit); });
    next[2 * b].assign(old.begin(), high);
    next[2 * b + 1].assign(high, old.end());
  }
  buckets_ = std::move(next);
  ++bits_;
}

bool SeenNames::Insert(std::string_view name) {
  const std::uint64_t hash = hash_(name);
  Bucket& bucket = bucketOf(hash);
  const std::uint64_t low = hash & ((std::uint64_t{1} << kStoredBits) - 1);
  // Every hash of a bucket has the same top bits: ordered by the stored
  // bits, the bucket is ordered by the whole hash.
  const auto at = std::partition_point(bucket.begin(), bucket.end(), [&](const Stored& s) { return load(s) < low; });
  if (at != bucket.end() && load(*at) == low) return false;
  const std::ptrdiff_t offset = at - bucket.begin();
  makeRoom(bucket);
  bucket.insert(bucket.begin() + offset, store(low));
  ++size_;
  if (size_ > buckets_.size() * kMeanBucketSize && bits_ < 32) split();
  return true;
}

std::size_t SeenNames::Bytes() const {
  std::size_t bytes = buckets_.capacity() * sizeof(buckets_[0]);
  for (const auto& bucket : buckets_) bytes += bucket.capacity() * sizeof(Stored);
  return bytes;
}

}  // namespace krel::provider
