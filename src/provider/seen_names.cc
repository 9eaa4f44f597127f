#include "provider/seen_names.h"

#include <algorithm>
#include <functional>

namespace krel::provider {
namespace {

// Long enough that the bucket headers are a small part of the table, short
// enough that inserting into the middle of a bucket moves a few kilobytes.
constexpr std::size_t kMeanBucketSize = 256;

std::uint64_t standardHash(std::string_view name) { return std::hash<std::string_view>{}(name); }

// Room for one more hash: an eighth more at a time keeps the unused room
// small, and the copy it costs is one bucket's.
void makeRoom(std::vector<std::uint64_t>& bucket) {
  if (bucket.size() < bucket.capacity()) return;
  bucket.reserve(bucket.size() + bucket.size() / 8 + 8);
}

}  // namespace

SeenNames::SeenNames(HashFunction hash) : hash_(hash ? hash : standardHash), buckets_(1) {}

std::vector<std::uint64_t>& SeenNames::bucketOf(std::uint64_t hash) {
  return buckets_[bits_ == 0 ? 0 : hash >> (64 - bits_)];
}

void SeenNames::split() {
  std::vector<std::vector<std::uint64_t>> next(buckets_.size() * 2);
  const std::uint64_t next_bit = std::uint64_t{1} << (63 - bits_);
  for (std::size_t b = 0; b < buckets_.size(); ++b) {
    std::vector<std::uint64_t> old = std::move(buckets_[b]);
    // Sorted, so the hashes whose next bit is set are the bucket's tail.
    const auto high = std::partition_point(old.begin(), old.end(), [&](std::uint64_t h) { return !(h & next_bit); });
    next[2 * b].assign(old.begin(), high);
    next[2 * b + 1].assign(high, old.end());
  }
  buckets_ = std::move(next);
  ++bits_;
}

bool SeenNames::Insert(std::string_view name) {
  const std::uint64_t hash = hash_(name);
  std::vector<std::uint64_t>& bucket = bucketOf(hash);
  const auto at = std::lower_bound(bucket.begin(), bucket.end(), hash);
  if (at != bucket.end() && *at == hash) return false;
  const std::ptrdiff_t offset = at - bucket.begin();
  makeRoom(bucket);
  bucket.insert(bucket.begin() + offset, hash);
  ++size_;
  if (size_ > buckets_.size() * kMeanBucketSize && bits_ < 32) split();
  return true;
}

std::size_t SeenNames::Bytes() const {
  std::size_t bytes = buckets_.capacity() * sizeof(buckets_[0]);
  for (const auto& bucket : buckets_) bytes += bucket.capacity() * sizeof(std::uint64_t);
  return bytes;
}

}  // namespace krel::provider
